/*
 * Turns "host:port" text into socket addresses on Linux: IPv4 and bracketed IPv6 literals are
 * parsed directly with inet_pton, anything else goes to getaddrinfo. Results are kept in
 * SocketAddress through the socket_address and native_address helpers, in the order the resolver
 * returned them, and the IPv4 helpers pick from that list.
 */
#include "platform/resolve.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "platform/handle.h"
#include "platform/os_error.h"
#include "platform/socket_address_linux.h"

namespace tavrune::platform {

namespace {

// Digits only, fitting 16 bits: "80" gives 80; "", "65536", "+80", "-1" and "80x" give nothing.
std::optional<std::uint16_t> parse_port(std::string_view text) {
    std::uint16_t port = 0;
    const char* end = text.data() + text.size();
    const auto [next, error] = std::from_chars(text.data(), end, port);
    if (text.empty() || error != std::errc() || next != end) {
        return std::nullopt;
    }
    return port;
}

SocketAddress ipv4_socket_address(std::uint32_t address, std::uint16_t port) {
    sockaddr_storage storage{};
    auto* in = reinterpret_cast<sockaddr_in*>(&storage);
    in->sin_family = AF_INET;
    in->sin_port = htons(port);
    in->sin_addr.s_addr = address;
    // `address` is already in network byte order; only the port is converted.
    return socket_address(storage, sizeof(sockaddr_in));
}

// "1.2.3.4:80" or "[::1]:80" (with an optional numeric scope, "[fe80::1%2]:80").
std::optional<SocketAddress> parse_socket_address_literal(std::string_view text) {
    // The last colon, so the colons inside an IPv6 address stay in the host: "[::1]:80" splits
    // into "[::1]" and "80".
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    const auto port = parse_port(text.substr(colon + 1));
    if (!port) {
        return std::nullopt;
    }
    const std::string_view host = text.substr(0, colon);
    // IPv4 is tried first; a host that is not a dotted quad must then be a bracketed IPv6 address.
    if (const auto v4 = parse_ipv4_literal(host)) {
        return ipv4_socket_address(*v4, *port);
    }
    if (host.size() < 2 || host.front() != '[' || host.back() != ']') {
        return std::nullopt;
    }
    std::string_view inner = host.substr(1, host.size() - 2);
    std::uint32_t scope = 0;
    if (const auto percent = inner.find('%'); percent != std::string_view::npos) {
        const std::string_view scope_text = inner.substr(percent + 1);
        const char* end = scope_text.data() + scope_text.size();
        const auto [next, error] = std::from_chars(scope_text.data(), end, scope);
        // The scope must be all digits fitting 32 bits; anything else makes the text no literal.
        if (scope_text.empty() || error != std::errc() || next != end) {
            return std::nullopt;
        }
        inner = inner.substr(0, percent);
    }
    sockaddr_storage storage{};
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
    // Copied so inet_pton gets a NUL-terminated text of just the address.
    const std::string inner_text(inner);
    if (inet_pton(AF_INET6, inner_text.c_str(), &in6->sin6_addr) != 1) {
        return std::nullopt;
    }
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(*port);
    in6->sin6_scope_id = scope;
    return socket_address(storage, sizeof(sockaddr_in6));
}

using AddrinfoList = Handle<addrinfo*, &freeaddrinfo>;

}  // namespace

std::optional<std::uint32_t> SocketAddress::ipv4() const {
    // The family decides: anything but AF_INET yields nothing.
    const sockaddr_storage native = native_address(*this);
    if (native.ss_family != AF_INET) {
        return std::nullopt;
    }
    return reinterpret_cast<const sockaddr_in*>(&native)->sin_addr.s_addr;
}

std::optional<std::uint32_t> parse_ipv4_literal(std::string_view text) {
    // inet_pton would read only up to a NUL and take the text before it.
    if (text.size() > 15 || text.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    // inet_pton takes exactly four decimal parts and refuses leading zeros.
    const std::string copy(text);
    in_addr address{};
    if (inet_pton(AF_INET, copy.c_str(), &address) != 1) {
        return std::nullopt;
    }
    return address.s_addr;
}

std::string ipv4_text(std::uint32_t address) {
    in_addr in{};
    in.s_addr = address;
    char text[INET_ADDRSTRLEN] = {};
    // The buffer of INET_ADDRSTRLEN always fits a dotted IPv4 text.
    inet_ntop(AF_INET, &in, text, sizeof text);
    return text;
}

std::string address_text(const SocketAddress& address) {
    // A SocketAddress that is not IPv4 is read as IPv6 here.
    if (const auto v4 = address.ipv4()) {
        return ipv4_text(*v4);
    }
    char text[INET6_ADDRSTRLEN] = {};
    const sockaddr_storage native = native_address(address);
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&native);
    inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    return "[" + std::string(text) + "]";
}

Result<std::vector<SocketAddress>> resolve_socket_addresses(std::string_view host_port) {
    // The C interfaces below would read only up to a NUL: such a text is neither a literal nor a
    // name, and nothing of it is looked up.
    if (host_port.find('\0') != std::string_view::npos) {
        return fail(std::string("invalid socket address: the text holds a NUL byte"));
    }
    // A literal is returned as the only result, without any lookup.
    if (auto literal = parse_socket_address_literal(host_port)) {
        return std::vector<SocketAddress>{*literal};
    }
    const auto colon = host_port.rfind(':');
    if (colon == std::string_view::npos) {
        return fail(std::string("invalid socket address"));
    }
    // An empty or non-numeric port after the last colon fails before any lookup.
    const auto port = parse_port(host_port.substr(colon + 1));
    if (!port) {
        return fail(std::string("invalid port value"));
    }
    const std::string host(host_port.substr(0, colon));

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // SOCK_STREAM restricts getaddrinfo to one socket type, so each address appears once rather
    // than once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* raw_list = nullptr;
    // No service is passed; the parsed port is written into each result below.
    const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &raw_list);
    // Held in the freeaddrinfo-paired Handle before rc is checked.
    AddrinfoList list(raw_list);
    if (rc != 0) {
        // EAI_SYSTEM means the cause is in errno.
        if (rc == EAI_SYSTEM) {
            return fail("failed to look up " + host + ": " + last_os_error_text());
        }
        return fail("failed to look up " + host + ": " + gai_strerror(rc));
    }

    std::vector<SocketAddress> addresses;
    for (const addrinfo* entry = list.get(); entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_addr == nullptr || entry->ai_addrlen > sizeof(sockaddr_storage)) {
            continue;
        }
        sockaddr_storage storage{};
        socklen_t length = 0;
        // Only the family's own structure is copied, then its port is overwritten; entries of
        // other families are skipped.
        if (entry->ai_family == AF_INET) {
            std::memcpy(&storage, entry->ai_addr, sizeof(sockaddr_in));
            reinterpret_cast<sockaddr_in*>(&storage)->sin_port = htons(*port);
            length = sizeof(sockaddr_in);
        } else if (entry->ai_family == AF_INET6) {
            std::memcpy(&storage, entry->ai_addr, sizeof(sockaddr_in6));
            reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port = htons(*port);
            length = sizeof(sockaddr_in6);
        } else {
            continue;
        }
        addresses.push_back(socket_address(storage, length));
    }
    return addresses;
}

std::optional<std::uint32_t> resolve_first_ipv4(std::string_view host_port) {
    const auto addresses = resolve_socket_addresses(host_port);
    // A failed lookup and an empty list both give nothing, and so does an IPv6 first result even
    // when IPv4 results follow.
    if (!addresses || addresses->empty()) {
        return std::nullopt;
    }
    return addresses->front().ipv4();
}

std::optional<std::uint32_t> resolve_any_ipv4(std::string_view host_port) {
    const auto addresses = resolve_socket_addresses(host_port);
    if (!addresses) {
        return std::nullopt;
    }
    // Unlike resolve_first_ipv4, IPv6 entries are passed over until an IPv4 one turns up.
    for (const auto& address : *addresses) {
        if (const auto v4 = address.ipv4()) {
            return v4;
        }
    }
    return std::nullopt;
}

}  // namespace tavrune::platform
