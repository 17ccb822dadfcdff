#pragma once

// Name resolution of "host:port" texts through the system resolver.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace tavrune::platform {

// One resolved socket address of either family, in the system's own form, which only the
// platform layer reads.
struct SocketAddress {
    alignas(std::max_align_t) std::array<std::byte, 128> bytes{};
    std::uint32_t length = 0;

    // The IPv4 address in network byte order; nothing for IPv6.
    std::optional<std::uint32_t> ipv4() const;
};

// A dotted-quad IPv4 literal (at most 15 characters, four decimal parts of 0 to 255, no leading
// zeros, no NUL) in network byte order.
std::optional<std::uint32_t> parse_ipv4_literal(std::string_view text);

// The dotted text of an IPv4 address given in network byte order.
std::string ipv4_text(std::uint32_t address);

// The numeric text of a socket address without its port: dotted IPv4, or IPv6 in brackets.
std::string address_text(const SocketAddress& address);

// Resolves "host:port". A literal socket address ("1.2.3.4:80", "[::1]:80") is taken directly;
// otherwise the part before the last colon is looked up as a host name and the port put into
// every result. Fails with a description when the text is malformed (a NUL byte anywhere
// included) or the lookup fails; an empty list is a success the caller must handle.
Result<std::vector<SocketAddress>> resolve_socket_addresses(std::string_view host_port);

// The first result of resolving "host:port", only when it is IPv4.
std::optional<std::uint32_t> resolve_first_ipv4(std::string_view host_port);

// The first IPv4 address among the results of resolving "host:port"; IPv6 results passed over.
std::optional<std::uint32_t> resolve_any_ipv4(std::string_view host_port);

}  // namespace tavrune::platform
