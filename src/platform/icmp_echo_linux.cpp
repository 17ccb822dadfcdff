/*
 * Sends one ICMP echo and waits for its answer on Linux, over either an unprivileged ICMP datagram
 * socket or a raw ICMP socket. create picks the socket kind and fixes the handle's identifier and
 * first sequence number in Impl. send_echo builds and checksums a request, sends it, then polls
 * until the deadline, passing each wake-up to the Impl reader for its socket kind. Each reader
 * drains the socket without blocking and returns the first echo reply or ICMP error that carries
 * this handle's identifier and this echo's sequence, with errors mapped to status codes by
 * error_status. Round trips are measured on the steady clock from just before the send.
 */
#include "platform/icmp_echo.h"

#include <linux/errqueue.h>
#include <linux/icmp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>
#include <span>

#include "platform/os_error.h"
#include "platform/unique_fd.h"

namespace tavrune::platform {

namespace {

// Type, code, checksum, identifier and sequence; the identifier sits at offset 4 and the sequence
// at offset 6, where send_echo writes them and matches_echo reads them.
constexpr std::size_t icmp_header_size = 8;
// Data bytes after the header of each request, all left zero.
constexpr std::size_t echo_data_size = 32;
// The IPv4 header with no options; received packets and quoted headers shorter than this are
// passed over.
constexpr std::size_t ipv4_min_header_size = 20;

using Clock = std::chrono::steady_clock;

// Big-endian read: the bytes 0x12, 0x34 give 0x1234.
std::uint16_t read_u16(const std::uint8_t* bytes) {
    return static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
}

void write_u16(std::uint8_t* bytes, std::uint16_t value) {
    bytes[0] = static_cast<std::uint8_t>(value >> 8);
    bytes[1] = static_cast<std::uint8_t>(value & 0xff);
}

std::uint32_t read_address(const std::uint8_t* bytes) {
    std::uint32_t address = 0;
    // No byte swap, so the value compares directly with `destination` and with sin_addr.s_addr
    // values.
    std::memcpy(&address, bytes, sizeof address);  // stays in network byte order
    return address;
}

// The Internet checksum: 16-bit big-endian words are summed, an odd last byte counts as the high
// byte of a final word, and carries are folded back in before the sum is complemented.
std::uint16_t internet_checksum(std::span<const std::uint8_t> bytes) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        sum += read_u16(&bytes[i]);
    }
    if (bytes.size() % 2 != 0) {
        sum += static_cast<std::uint32_t>(bytes.back()) << 8;
    }
    // One fold can carry again, so it repeats: 0x2FFFF folds to 0x10001, then to 0x0002.
    while ((sum >> 16) != 0) {
        sum = (sum & 0xffff) + (sum >> 16);
    }
    return static_cast<std::uint16_t>(~sum);
}

// The status an ICMP error of `type` and `code` is reported with; nothing for messages that
// say nothing about the echo (redirects, source quench, ...).
std::optional<std::uint32_t> error_status(std::uint8_t type, std::uint8_t code) {
    switch (type) {
        case ICMP_TIME_EXCEEDED:
            return ip_ttl_expired_transit;
        case ICMP_PARAMETERPROB:
            return ip_param_problem;
        case ICMP_DEST_UNREACH:
            switch (code) {
                case ICMP_NET_UNREACH:
                    return ip_dest_net_unreachable;
                case ICMP_HOST_UNREACH:
                    return ip_dest_host_unreachable;
                case ICMP_PROT_UNREACH:
                    return ip_dest_prot_unreachable;
                case ICMP_PORT_UNREACH:
                    return ip_dest_port_unreachable;
                case ICMP_FRAG_NEEDED:
                    return ip_packet_too_big;
                default:
                    // Any other unreachable code is reported as host unreachable.
                    return ip_dest_host_unreachable;
            }
        default:
            return std::nullopt;
    }
}

// Raw sockets see every ICMP packet of the host, so each handle marks its echoes with an
// identifier of its own; a random start keeps processes apart.
std::uint16_t next_raw_identifier() {
    // Initialised once, from a random value cut to 16 bits; being atomic, handles created on
    // different threads still get distinct values until the counter wraps after 65536 handles.
    static std::atomic<std::uint16_t> next{static_cast<std::uint16_t>(std::random_device{}())};
    // Relaxed order is enough, as only the uniqueness of each returned value matters.
    return next.fetch_add(1, std::memory_order_relaxed);
}

std::uint32_t whole_ms_since(Clock::time_point start) {
    // duration_cast truncates, so 1.9 ms is reported as 1.
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    return elapsed.count() < 0 ? 0 : static_cast<std::uint32_t>(elapsed.count());
}

}  // namespace

// Per-handle state that send_echo and the readers share; identifier and sequence are kept in host
// byte order and written big-endian into each request.
struct IcmpEchoHandle::Impl {
    UniqueFd fd;
    IcmpSocketKind kind = IcmpSocketKind::raw;
    // For a ping socket, the port that the bind in create gave and getsockname read back.
    std::uint16_t identifier = 0;
    // Post-incremented by each send_echo and wraps from 65535 to 0; starts at 1 for ping sockets
    // and at a random value for raw ones.
    std::uint16_t next_sequence = 1;

    bool apply_options(const IcmpEchoOptions* options);
    std::optional<IcmpEchoReply> read_datagram_reply(std::uint16_t sequence, Clock::time_point start);
    std::optional<IcmpEchoReply> read_datagram_error(std::uint16_t sequence, Clock::time_point start);
    std::optional<IcmpEchoReply> read_raw(std::uint32_t destination, std::uint16_t sequence,
                                          Clock::time_point start);
    bool matches_echo(const std::uint8_t* icmp, std::size_t length, std::uint8_t type,
                      std::uint16_t sequence) const;
};

bool IcmpEchoHandle::Impl::apply_options(const IcmpEchoOptions* options) {
    // Options are set on every send, so a handle used with options and then without them
    // goes back to the system's defaults.
    const int ttl = options != nullptr ? options->ttl : -1;
    const int tos = options != nullptr ? options->tos : 0;
    // A TTL of -1 asks Linux for its default; TOS is set only when the TTL was, and either failure
    // makes send_echo report no reply.
    return ::setsockopt(fd.get(), IPPROTO_IP, IP_TTL, &ttl, sizeof ttl) == 0 &&
           ::setsockopt(fd.get(), IPPROTO_IP, IP_TOS, &tos, sizeof tos) == 0;
}

// Whether `icmp` is the echo header of `type` with this handle's identifier and `sequence`.
bool IcmpEchoHandle::Impl::matches_echo(const std::uint8_t* icmp, std::size_t length, std::uint8_t type,
                                        std::uint16_t sequence) const {
    // The length is checked first so the four header reads stay inside the datagram; the code byte
    // must be 0 for both echo and echo reply.
    return length >= icmp_header_size && icmp[0] == type && icmp[1] == 0 &&
           read_u16(icmp + 4) == identifier && read_u16(icmp + 6) == sequence;
}

// Returns the answer to `sequence` from the normal receive queue, discarding every other datagram
// it reads; once the queue is empty it returns nothing and send_echo polls again.
std::optional<IcmpEchoReply> IcmpEchoHandle::Impl::read_datagram_reply(std::uint16_t sequence,
                                                                       Clock::time_point start) {
    std::array<std::uint8_t, 1500> buffer{};
    for (;;) {
        sockaddr_in from{};
        socklen_t from_length = sizeof from;
        const ssize_t length = ::recvfrom(fd.get(), buffer.data(), buffer.size(), MSG_DONTWAIT,
                                          reinterpret_cast<sockaddr*>(&from), &from_length);
        if (length < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::nullopt;  // drained, or a pending error the error queue will report
        }
        // The kernel hands this socket only replies carrying its identifier; the sequence
        // tells a late answer to an earlier echo from the answer to this one.
        if (matches_echo(buffer.data(), static_cast<std::size_t>(length), ICMP_ECHOREPLY, sequence)) {
            // The replier's address comes from the sender address recvfrom filled in.
            return IcmpEchoReply{from.sin_addr.s_addr, ip_success, whole_ms_since(start)};
        }
    }
}

// Reads the socket's error queue, where each entry holds the payload of the request the error
// concerns plus an IP_RECVERR control record. Entries about other sequences, or without a usable
// ICMP error, are read and dropped.
std::optional<IcmpEchoReply> IcmpEchoHandle::Impl::read_datagram_error(std::uint16_t sequence,
                                                                       Clock::time_point start) {
    std::array<std::uint8_t, 1500> buffer{};
    // Aligned like cmsghdr so the CMSG macros can walk the buffer in place.
    alignas(cmsghdr) std::array<std::uint8_t, 512> control{};
    for (;;) {
        sockaddr_in from{};
        iovec io{buffer.data(), buffer.size()};
        // Rebuilt each pass because recvmsg overwrites msg_namelen and msg_controllen with the
        // sizes it used.
        msghdr message{};
        message.msg_name = &from;
        message.msg_namelen = sizeof from;
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        message.msg_control = control.data();
        message.msg_controllen = control.size();
        const ssize_t length = ::recvmsg(fd.get(), &message, MSG_ERRQUEUE | MSG_DONTWAIT);
        if (length < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::nullopt;
        }
        // The payload is the echo request the error is about.
        if (!matches_echo(buffer.data(), static_cast<std::size_t>(length), ICMP_ECHO, sequence)) {
            // An error about an earlier echo is dropped here.
            continue;
        }
        for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
             header = CMSG_NXTHDR(&message, header)) {
            if (header->cmsg_level != SOL_IP || header->cmsg_type != IP_RECVERR) {
                continue;
            }
            sock_extended_err error{};
            // Copied out rather than read through a cast, since CMSG_DATA need not be aligned for
            // sock_extended_err.
            std::memcpy(&error, CMSG_DATA(header), sizeof error);
            // Errors that came from no ICMP message are skipped.
            if (error.ee_origin != SO_EE_ORIGIN_ICMP) {
                continue;
            }
            const auto status = error_status(error.ee_type, error.ee_code);
            if (!status) {
                continue;
            }
            // The offender's address follows the extended error record.
            sockaddr_in offender{};
            // Bytes left in this control record after the error record; when fewer than a
            // sockaddr_in, `offender` stays zeroed, its family is not AF_INET and the address
            // reported is 0.
            const std::size_t available = header->cmsg_len - CMSG_LEN(sizeof error);
            if (available >= sizeof offender) {
                std::memcpy(&offender, CMSG_DATA(header) + sizeof error, sizeof offender);
            }
            const std::uint32_t address = offender.sin_family == AF_INET ? offender.sin_addr.s_addr : 0;
            return IcmpEchoReply{address, *status, whole_ms_since(start)};
        }
    }
}

// A raw socket receives whole IPv4 packets. A matching echo reply gives success with the packet's
// source; an ICMP error counts only when it quotes this handle's request to `destination`, and
// then its source (the host that sent the error) is the address reported.
std::optional<IcmpEchoReply> IcmpEchoHandle::Impl::read_raw(std::uint32_t destination, std::uint16_t sequence,
                                                            Clock::time_point start) {
    std::array<std::uint8_t, 1500> buffer{};
    for (;;) {
        const ssize_t received = ::recv(fd.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (received < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::nullopt;
        }
        const auto length = static_cast<std::size_t>(received);
        if (length < ipv4_min_header_size) {
            continue;
        }
        // The low nibble of the first byte counts 32-bit words: 0x45 gives 20 bytes, 0x46 gives 24
        // with options.
        const std::size_t header_length = (buffer[0] & 0x0fu) * 4u;
        if (header_length < ipv4_min_header_size || length < header_length + icmp_header_size) {
            continue;
        }
        // The source address sits at offset 12 of the IPv4 header.
        const std::uint32_t source = read_address(&buffer[12]);
        const std::uint8_t* icmp = &buffer[header_length];
        const std::size_t icmp_length = length - header_length;

        // Replies meant for other handles or sequences are skipped, never treated as errors.
        if (icmp[0] == ICMP_ECHOREPLY) {
            if (matches_echo(icmp, icmp_length, ICMP_ECHOREPLY, sequence)) {
                return IcmpEchoReply{source, ip_success, whole_ms_since(start)};
            }
            continue;
        }
        const auto status = error_status(icmp[0], icmp[1]);
        if (!status) {
            continue;
        }
        // An error quotes the IP header of the packet it is about and the first eight bytes
        // after it: that must be our echo request, to our destination.
        const std::uint8_t* quoted = icmp + icmp_header_size;
        // Cannot underflow: the check above guarantees at least icmp_header_size bytes of ICMP.
        const std::size_t quoted_length = icmp_length - icmp_header_size;
        if (quoted_length < ipv4_min_header_size) {
            continue;
        }
        const std::size_t quoted_header_length = (quoted[0] & 0x0fu) * 4u;
        // In the quoted header, offset 9 is the protocol and offset 16 the destination address;
        // the 8 quoted bytes after the header must be the echo header itself.
        if (quoted_header_length < ipv4_min_header_size ||
            quoted_length < quoted_header_length + icmp_header_size || quoted[9] != IPPROTO_ICMP ||
            read_address(quoted + 16) != destination) {
            continue;
        }
        if (matches_echo(quoted + quoted_header_length, quoted_length - quoted_header_length, ICMP_ECHO,
                         sequence)) {
            return IcmpEchoReply{source, *status, whole_ms_since(start)};
        }
    }
}

IcmpEchoHandle::IcmpEchoHandle(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
// A moved-from handle has no Impl: send_echo reports no reply, close does nothing and socket_kind
// reports raw.
IcmpEchoHandle::IcmpEchoHandle(IcmpEchoHandle&&) noexcept = default;
IcmpEchoHandle& IcmpEchoHandle::operator=(IcmpEchoHandle&&) noexcept = default;
IcmpEchoHandle::~IcmpEchoHandle() = default;

// Tries a ping socket first and falls back to a raw socket only for the errno values meaning it is
// refused or unsupported; any other failure ends create with its description.
Result<IcmpEchoHandle> IcmpEchoHandle::create() {
    auto impl = std::make_unique<Impl>();
    // SOCK_CLOEXEC keeps the socket from being inherited across exec.
    UniqueFd datagram(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP));
    if (datagram) {
        // Errors such as time exceeded come through the error queue.
        const int on = 1;
        if (::setsockopt(datagram.get(), IPPROTO_IP, IP_RECVERR, &on, sizeof on) != 0) {
            return fail("enabling IP_RECVERR on the ping socket: " + last_os_error_text());
        }
        // Binding makes the kernel pick the identifier now, so it can be read back.
        sockaddr_in any{};
        // Zero-initialised: any local address and port 0, so the kernel chooses the port, which
        // serves as the echo identifier.
        any.sin_family = AF_INET;
        socklen_t length = sizeof any;
        if (::bind(datagram.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0 ||
            ::getsockname(datagram.get(), reinterpret_cast<sockaddr*>(&any), &length) != 0) {
            return fail("binding the ping socket: " + last_os_error_text());
        }
        impl->fd = std::move(datagram);
        impl->kind = IcmpSocketKind::datagram;
        // sin_port is in network order; ntohs gives the host-order value matches_echo compares
        // with.
        impl->identifier = ntohs(any.sin_port);
        return IcmpEchoHandle(std::move(impl));
    }
    // Ping sockets are refused outside net.ipv4.ping_group_range (EACCES) or missing.
    const int datagram_error = errno;
    if (datagram_error != EACCES && datagram_error != EPERM && datagram_error != EPROTONOSUPPORT &&
        datagram_error != ESOCKTNOSUPPORT) {
        return fail("opening a ping socket: " + os_error_text(datagram_error));
    }

    // Raw ICMP sockets normally need CAP_NET_RAW; the failure text carries both errors.
    UniqueFd raw(::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP));
    if (!raw) {
        return fail("opening a ping socket: " + os_error_text(datagram_error) +
                    "; opening a raw ICMP socket: " + last_os_error_text());
    }
    // Only the messages that can answer an echo reach this socket.
    icmp_filter filter{};
    // Set bits block ICMP types, so the complement passes only types 0, 3, 11 and 12.
    filter.data = ~((1u << ICMP_ECHOREPLY) | (1u << ICMP_DEST_UNREACH) | (1u << ICMP_TIME_EXCEEDED) |
                    (1u << ICMP_PARAMETERPROB));
    if (::setsockopt(raw.get(), SOL_RAW, ICMP_FILTER, &filter, sizeof filter) != 0) {
        return fail("filtering the raw ICMP socket: " + last_os_error_text());
    }
    impl->fd = std::move(raw);
    impl->kind = IcmpSocketKind::raw;
    impl->identifier = next_raw_identifier();
    // A random first sequence number too: another process's raw handle would have to match
    // both to take an answer.
    impl->next_sequence = static_cast<std::uint16_t>(std::random_device{}());
    return IcmpEchoHandle(std::move(impl));
}

IcmpSendResult IcmpEchoHandle::send_echo(std::uint32_t destination, const IcmpEchoOptions* options,
                                         std::uint32_t timeout_ms) {
    // 0.0.0.0 would be delivered locally on Linux; the echo API never answers it.
    if (!m_impl || !m_impl->fd || destination == 0 || timeout_ms == 0) {
        return {};
    }
    Impl& impl = *m_impl;
    if (!impl.apply_options(options)) {
        return {};
    }

    // The request is tagged with the current number before it is advanced, so each send has its
    // own sequence.
    const std::uint16_t sequence = impl.next_sequence++;
    std::array<std::uint8_t, icmp_header_size + echo_data_size> request{};
    request[0] = ICMP_ECHO;
    write_u16(&request[4], impl.identifier);
    write_u16(&request[6], sequence);
    // Summed while the checksum field is still zero, so the finished header sums to 0xFFFF.
    write_u16(&request[2], internet_checksum(request));

    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = destination;
    // Taken before sendto, so the round trip includes the time spent sending.
    const auto start = Clock::now();
    ssize_t sent = -1;
    // An interrupted sendto is retried; any other failure returns no reply without waiting.
    do {
        sent = ::sendto(impl.fd.get(), request.data(), request.size(), 0,
                        reinterpret_cast<const sockaddr*>(&to), sizeof to);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) {
        return {};
    }

    const auto deadline = start + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        const auto remaining = deadline - Clock::now();
        if (remaining <= Clock::duration::zero()) {
            return {};
        }
        // Rounded up so that, say, 0.3 ms left waits 1 ms instead of 0 and the loop does not spin
        // up to the deadline.
        const auto wait_ms = std::chrono::ceil<std::chrono::milliseconds>(remaining).count();
        pollfd entry{impl.fd.get(), POLLIN, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(wait_ms));
        if (ready < 0 && errno != EINTR) {
            return {};
        }
        // A time-out or an interrupted poll goes round again; the remaining time is then checked
        // afresh, and an expired deadline returns no reply.
        if (ready <= 0) {
            continue;
        }
        std::optional<IcmpEchoReply> reply;
        if (impl.kind == IcmpSocketKind::datagram) {
            // The error queue is read first; if it holds no match, the normal queue is still read
            // when POLLIN is set.
            if ((entry.revents & POLLERR) != 0) {
                reply = impl.read_datagram_error(sequence, start);
            }
            if (!reply && (entry.revents & POLLIN) != 0) {
                reply = impl.read_datagram_reply(sequence, start);
            }
        } else {
            if ((entry.revents & POLLERR) != 0) {
                // A raw socket reports nothing through its error slot; clear it so that poll
                // does not keep waking up.
                int ignored = 0;
                socklen_t length = sizeof ignored;
                ::getsockopt(impl.fd.get(), SOL_SOCKET, SO_ERROR, &ignored, &length);
            }
            if ((entry.revents & POLLIN) != 0) {
                reply = impl.read_raw(destination, sequence, start);
            }
        }
        // When the readers drained everything without a match, polling resumes with whatever time
        // is left.
        if (reply) {
            return IcmpSendResult{1, reply};
        }
    }
}

void IcmpEchoHandle::close() {
    if (m_impl) {
        // Only the descriptor goes; socket_kind still reports the kind the handle was opened with.
        m_impl->fd.reset();
    }
}

IcmpSocketKind IcmpEchoHandle::socket_kind() const {
    return m_impl ? m_impl->kind : IcmpSocketKind::raw;
}

}  // namespace tavrune::platform
