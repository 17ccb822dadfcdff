/*
 * Turns each SocketWait into a pollfd in the same order, waits in one poll call, then copies the
 * reported events back by index, so that entries[i] always describes sockets[i].
 */
#include "platform/socket_wait.h"

#include <poll.h>

#include <cerrno>
#include <vector>

#include "platform/os_error.h"

namespace tavrune::platform {

Result<int> wait_for_sockets(std::span<SocketWait> sockets, int timeout_ms) {
    std::vector<pollfd> entries;
    entries.reserve(sockets.size());
    for (const SocketWait& socket : sockets) {
        short events = 0;
        if (socket.want_read)
            events |= POLLIN;
        if (socket.want_write)
            events |= POLLOUT;
        // A socket of -1, the default, is skipped by poll and comes back with no events.
        entries.push_back({static_cast<int>(socket.socket), events, 0});
    }
    const int ready = ::poll(entries.data(), entries.size(), timeout_ms);
    if (ready < 0) {
        // An interrupting signal counts as time run out; the sockets' result fields are then left
        // as they were.
        if (errno == EINTR) {
            return 0;
        }
        return fail(last_os_error_text());
    }
    for (std::size_t i = 0; i < sockets.size(); ++i) {
        const short revents = entries[i].revents;
        SocketWait& socket = sockets[i];
        // POLLHUP, POLLERR and POLLNVAL come back even when not asked for, so `ready` can be true
        // with neither `readable` nor `writable`.
        socket.ready = revents != 0;
        socket.readable = (revents & POLLIN) != 0;
        socket.writable = (revents & POLLOUT) != 0;
        socket.hung_up = (revents & POLLHUP) != 0;
        socket.failed = (revents & (POLLERR | POLLNVAL)) != 0;
    }
    return ready;
}

}  // namespace tavrune::platform
