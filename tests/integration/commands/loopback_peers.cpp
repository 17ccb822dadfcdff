#include "loopback_peers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace tavrune::test {

namespace {

// The address's port is zero, so bind takes a free port and getsockname reads back which one.
// SOCK_CLOEXEC keeps the descriptor out of spawned drivers.
int bound_socket(std::uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("cannot bind a socket on 127.0.0.1");
    }
    port = ntohs(address.sin_port);
    return fd;
}

}  // namespace

// With listening false the port stays taken but accepts no connections.
LoopbackPort::LoopbackPort(bool listening) {
    m_fd = bound_socket(m_port);
    if (listening && ::listen(m_fd, 64) != 0) {
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
}

LoopbackPort::~LoopbackPort() {
    ::close(m_fd);
}

HoldingHttpServer::HoldingHttpServer() {
    m_fd = bound_socket(m_port);
    if (::listen(m_fd, 16) != 0) {
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    m_thread = std::thread([this] { serve(); });
}

// release wakes a serve thread blocked on the hold. The join comes before close so the thread
// never polls a closed descriptor.
HoldingHttpServer::~HoldingHttpServer() {
    m_stopping = true;
    release();
    m_thread.join();
    ::close(m_fd);
}

void HoldingHttpServer::release() {
    std::lock_guard lock(m_mutex);
    m_released = true;
    m_released_changed.notify_all();
}

void HoldingHttpServer::serve() {
    while (!m_stopping) {
        pollfd waiting{m_fd, POLLIN, 0};
        if (::poll(&waiting, 1, 50) <= 0) continue;  // wakes to notice the stop
        const int client = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        std::string head;
        char buffer[4096];
        // Reads up to the blank line that ends the head; the body is never read, and an early end
        // of stream stops the loop.
        while (head.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = ::read(client, buffer, sizeof buffer);
            if (n <= 0) break;
            head.append(buffer, static_cast<size_t>(n));
        }
        // The request is counted as soon as its head is read, before the hold.
        ++m_requests;
        {
            std::unique_lock lock(m_mutex);
            m_released_changed.wait(lock, [&] { return m_released; });
        }
        const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        [[maybe_unused]] const ssize_t sent = ::write(client, answer.data(), answer.size());
        ::close(client);
    }
}

}  // namespace tavrune::test
