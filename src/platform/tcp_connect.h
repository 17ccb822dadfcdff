#pragma once

// A TCP connection opened with a time limit.

#include <cstdint>
#include <utility>

#include "platform/resolve.h"
#include "platform/result.h"
#include "platform/unique_fd.h"

namespace tavrune::platform {

// An established TCP connection, closed when it goes away.
class TcpConnection {
public:
    explicit TcpConnection(UniqueFd socket) : m_socket(std::move(socket)) {}

    void close() { m_socket.reset(); }

private:
    UniqueFd m_socket;
};

// Connects to `address` and waits at most `timeout_ms` for the connection to be established.
// The error texts: "{system message} (os error {code})" for a failure of the system,
// "connection timed out" when the time runs out, "cannot set a 0 duration timeout" for a
// time-out of 0 (refused before any attempt).
Result<TcpConnection> tcp_connect(const SocketAddress& address, std::uint64_t timeout_ms);

}  // namespace tavrune::platform
