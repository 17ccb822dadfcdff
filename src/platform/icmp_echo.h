#pragma once

// An ICMP echo handle: one echo per call, the reply reported the way the system's echo API
// reports it (status codes, whole-millisecond round trip, addresses in network byte order).

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/result.h"

namespace tavrune::platform {

// Reply statuses, with the values of the system's IP_* codes.
enum IcmpStatus : std::uint32_t {
    ip_success = 0,
    ip_dest_net_unreachable = 11002,
    ip_dest_host_unreachable = 11003,
    ip_dest_prot_unreachable = 11004,
    ip_dest_port_unreachable = 11005,
    ip_packet_too_big = 11009,
    ip_req_timed_out = 11010,
    ip_bad_req = 11011,
    ip_bad_route = 11012,
    ip_ttl_expired_transit = 11013,
    ip_param_problem = 11015,
};

// IP options of one echo.
struct IcmpEchoOptions {
    std::uint8_t ttl = 64;
    std::uint8_t tos = 0;
};

// The first reply record of one echo.
struct IcmpEchoReply {
    std::uint32_t address = 0;  // the replier's address, network byte order
    std::uint32_t status = ip_success;
    std::uint32_t round_trip_ms = 0;  // whole milliseconds, truncated
};

// What one send reports: no reply (count 0), or one reply record.
struct IcmpSendResult {
    std::uint32_t reply_count = 0;
    std::optional<IcmpEchoReply> reply;
};

// Which kind of socket a handle sends through.
enum class IcmpSocketKind {
    datagram,  // an unprivileged ping socket; the kernel picks the echo identifier
    raw,       // a raw socket, used where ping sockets are not allowed
};

class IcmpEchoHandle {
public:
    // Opens a handle (a ping socket, or a raw socket where ping sockets are not allowed).
    // Fails with a description when neither can be opened.
    static Result<IcmpEchoHandle> create();

    IcmpEchoHandle(IcmpEchoHandle&&) noexcept;
    IcmpEchoHandle& operator=(IcmpEchoHandle&&) noexcept;
    ~IcmpEchoHandle();

    // Sends one echo with 32 zero data bytes to `destination` (network byte order) and waits up
    // to `timeout_ms` for its answer. `options` absent: the system's default TTL, no TOS.
    // No reply (count 0) when nothing answered in time, and at once without waiting when the
    // send fails, the destination is 0.0.0.0, the time-out is 0 or the handle is closed.
    // Answers to other handles are never taken: a ping socket's identifier is the kernel's,
    // a raw socket's is unique in this process and random towards others.
    IcmpSendResult send_echo(std::uint32_t destination, const IcmpEchoOptions* options,
                             std::uint32_t timeout_ms);

    // Closes the handle now; the destructor does the same.
    void close();

    IcmpSocketKind socket_kind() const;

    struct Impl;

private:
    explicit IcmpEchoHandle(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

}  // namespace tavrune::platform
