#include "platform/tcp_connect.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <chrono>

#include "platform/os_error.h"
#include "platform/socket_address_linux.h"

namespace tavrune::platform {

namespace {

// Waits up to `deadline` for a connect already under way on `fd` to finish.
Result<TcpConnection> wait_for_connection(UniqueFd fd, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const auto remaining = deadline - std::chrono::steady_clock::now();
        if (remaining <= std::chrono::nanoseconds::zero()) {
            return fail(std::string("connection timed out"));
        }
        // Rounded up, so that poll never gives up before the deadline.
        const auto wait_ms = std::chrono::ceil<std::chrono::milliseconds>(remaining).count();
        pollfd entry{fd.get(), POLLOUT, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(wait_ms));
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(last_os_error_text());
        }
        if (ready == 0) {
            continue;
        }
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
            return fail(last_os_error_text());
        }
        if (error != 0) {
            return fail(os_error_text(error));
        }
        if ((entry.revents & (POLLERR | POLLHUP)) != 0) {
            return fail(std::string("no error set after the connection failed"));
        }
        return TcpConnection(std::move(fd));
    }
}

}  // namespace

Result<TcpConnection> tcp_connect(const SocketAddress& address, std::uint64_t timeout_ms) {
    if (timeout_ms == 0) {
        return fail(std::string("cannot set a 0 duration timeout"));
    }
    const sockaddr_storage native = native_address(address);
    UniqueFd fd(::socket(native.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) {
        return fail(last_os_error_text());
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);

    // A blocking connect bounded by the send time-out: as quick as a plain connect, where a
    // non-blocking connect and a poll cost a few microseconds more on loopback.
    timeval limit{};
    limit.tv_sec = static_cast<time_t>(timeout_ms / 1000);
    limit.tv_usec = static_cast<suseconds_t>((timeout_ms % 1000) * 1000);
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0) {
        return fail(last_os_error_text());
    }
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&native), address.length) == 0) {
        return TcpConnection(std::move(fd));
    }
    switch (errno) {
        case EINPROGRESS:  // the send time-out passed first
        case EAGAIN:
            return fail(std::string("connection timed out"));
        case EINTR:  // a signal came first; the connect goes on
            return wait_for_connection(std::move(fd), deadline);
        default:
            return fail(last_os_error_text());
    }
}

}  // namespace tavrune::platform
