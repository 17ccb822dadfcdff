#pragma once

// Waiting for several sockets at once, for code that drives a library's sockets itself.

#include <cstdint>
#include <span>

#include "platform/result.h"

namespace tavrune::platform {

// One socket to wait for: what is wanted of it, and what the wait found.
struct SocketWait {
    std::intptr_t socket = -1;  // the socket as the library names it
    bool want_read = false;
    bool want_write = false;

    bool ready = false;  // anything at all was reported for the socket
    bool readable = false;
    bool writable = false;
    bool hung_up = false;
    bool failed = false;  // an error on the socket, or no such socket
};

// Waits until one of `sockets` is ready or `timeout_ms` has passed, and fills in what each
// socket reported. Answers how many are ready: 0 when the time ran out or a signal ended the
// wait early. Fails with the system's text when the wait itself fails.
Result<int> wait_for_sockets(std::span<SocketWait> sockets, int timeout_ms);

}  // namespace tavrune::platform
