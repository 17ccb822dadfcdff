/*
 * Keeps a loopback TCP port bound for a test and switches it between listening and not listening.
 * Both states rest on bind_port, which binds the stored port and records the number it got;
 * set_open either listens on that socket or closes it and binds the same number again.
 */
#include "support/loopback_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace tavrune::test {

// m_open starts false, so opening makes set_open listen and closed leaves the fresh bound socket
// as it is.
LoopbackListener::LoopbackListener(bool open, int backlog) : m_backlog(backlog) {
    bind_port();
    set_open(open);
}

void LoopbackListener::bind_port() {
    platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int on = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(m_port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The first call binds port 0, and getsockname reads the number the kernel chose; later calls
    // rebind that same number, which SO_REUSEADDR allows right after the old socket closes.
    if (!fd || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("cannot bind 127.0.0.1:" + std::to_string(m_port) + ": " +
                                 std::strerror(errno));
    }
    m_port = ntohs(address.sin_port);
    m_fd = std::move(fd);
}

void LoopbackListener::set_open(bool open) {
    if (open == m_open) {
        return;
    }
    if (!open) {
        // A listening socket cannot stop listening: bind the port afresh, without listening.
        m_fd.reset();
        bind_port();
    } else if (::listen(m_fd.get(), m_backlog) != 0) {
        throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(m_port));
    }
    m_open = open;
}

}  // namespace tavrune::test
