#pragma once

// The system's form of a SocketAddress, for the platform layer's own implementation files.

#include <sys/socket.h>

#include <cstring>

#include "platform/resolve.h"

namespace tavrune::platform {

static_assert(sizeof(sockaddr_storage) <= sizeof(SocketAddress::bytes));
static_assert(alignof(sockaddr_storage) <= alignof(SocketAddress));

inline sockaddr_storage native_address(const SocketAddress& address) {
    sockaddr_storage native{};
    std::memcpy(&native, address.bytes.data(), sizeof native);
    return native;
}

inline SocketAddress socket_address(const sockaddr_storage& native, socklen_t length) {
    SocketAddress address;
    std::memcpy(address.bytes.data(), &native, sizeof native);
    address.length = static_cast<std::uint32_t>(length);
    return address;
}

}  // namespace tavrune::platform
