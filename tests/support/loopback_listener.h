#pragma once

// A TCP port on 127.0.0.1 that a test opens and closes: open, connects succeed (the kernel
// completes each handshake into the queue; nothing accepts); closed, the port stays bound but
// does not listen, so connects are refused and no other program can take the port meanwhile.

#include <sys/socket.h>

#include <cstdint>

#include "platform/unique_fd.h"

namespace tavrune::test {

class LoopbackListener {
public:
    explicit LoopbackListener(bool open = true, int backlog = SOMAXCONN);

    std::uint16_t port() const { return m_port; }
    void set_open(bool open);

private:
    void bind_port();

    int m_backlog;
    bool m_open = false;
    std::uint16_t m_port = 0;
    platform::UniqueFd m_fd;
};

}  // namespace tavrune::test
