/*
 * Serves DNS answers over UDP from a fixed map of names, holding each reply for a set delay. The
 * constructor starts one thread running serve, which polls the bound socket and an eventfd. Each
 * query with exactly one question is parsed by read_question, answered by answer and queued with
 * its due time, and the loop sends whatever has fallen due. A write to the eventfd in the
 * destructor ends the loop, and replies still waiting are then never sent.
 */
#include "support/dns_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <optional>
#include <stdexcept>
#include <vector>

namespace tavrune::test {

namespace {

using Clock = std::chrono::steady_clock;

// Record type and response code values from the DNS wire format: type 1 is an IPv4 address record,
// and code 3 means the name does not exist.
constexpr std::uint16_t type_a = 1;
constexpr std::uint16_t rcode_name_error = 3;

struct Question {
    std::string name;     // lower case, labels joined by dots
    std::size_t end = 0;  // offset just past the question's class
    std::uint16_t type = 0;
};

// Reads a big-endian 16-bit value at `at`; every caller has already checked that both bytes exist.
std::uint16_t read_u16(const std::vector<unsigned char>& bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

// Overwrites two bytes that are already present, most significant first, where append_u16 grows
// the vector instead.
void put_u16(std::vector<unsigned char>& bytes, std::size_t at, std::uint16_t value) {
    bytes[at] = static_cast<unsigned char>(value >> 8);
    bytes[at + 1] = static_cast<unsigned char>(value);
}

void append_u16(std::vector<unsigned char>& bytes, std::uint16_t value) {
    bytes.push_back(static_cast<unsigned char>(value >> 8));
    bytes.push_back(static_cast<unsigned char>(value));
}

// The one question of a query; nothing for a message that is no query with one question.
std::optional<Question> read_question(const std::vector<unsigned char>& query) {
    // Twelve header bytes are required; the top bit of byte 2 set marks a response, and the count
    // at offset 4 must be exactly one question.
    if (query.size() < 12 || (query[2] & 0x80) != 0 || read_u16(query, 4) != 1) {
        return std::nullopt;
    }
    Question question;
    std::size_t at = 12;
    while (at < query.size() && query[at] != 0) {
        const std::size_t length = query[at];
        if (length > 63 || at + 1 + length > query.size()) {
            return std::nullopt;
        }
        if (!question.name.empty()) {
            question.name.push_back('.');
        }
        for (std::size_t i = 0; i < length; ++i) {
            const char c = static_cast<char>(query[at + 1 + i]);
            // Lower-cases ASCII letters so lookups match the lower-case keys of the name map;
            // other bytes pass unchanged.
            question.name.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
        }
        at += 1 + length;
    }
    // After the zero byte come two bytes of type and two of class, so the question ends five bytes
    // past `at`; this check also rejects a name that ran off the end without its zero byte.
    if (at + 5 > query.size()) {
        return std::nullopt;
    }
    question.type = read_u16(query, at + 1);
    question.end = at + 5;
    return question;
}

// The answer to `query`: its header and question, then one A record when there is an address.
std::vector<unsigned char> answer(const std::vector<unsigned char>& query, const Question& question,
                                  const std::map<std::string, std::string>& names) {
    // The reply starts as a copy of the query up to the question's end, keeping its ID and
    // question; any records after the question are left out, matching the zero counts set below.
    std::vector<unsigned char> reply(query.begin(), query.begin() + static_cast<long>(question.end));
    const auto known = names.find(question.name);
    // A known name asked for another type gets no error and no answer record, while an unknown
    // name gets the name error code whatever its type.
    const bool has_address = known != names.end() && question.type == type_a;
    // Response, the query's opcode and recursion wish, recursion available.
    const std::uint16_t flags = static_cast<std::uint16_t>(0x8000 | (read_u16(query, 2) & 0x7900) | 0x0080 |
                                                           (known == names.end() ? rcode_name_error : 0));
    put_u16(reply, 2, flags);
    // The answer count sits at offset 6; the authority and additional counts at 8 and 10 are
    // always zero here.
    put_u16(reply, 6, has_address ? 1 : 0);
    put_u16(reply, 8, 0);
    put_u16(reply, 10, 0);
    if (has_address) {
        in_addr address{};
        ::inet_pton(AF_INET, known->second.c_str(), &address);
        append_u16(reply, 0xC00C);  // the name of the question
        append_u16(reply, type_a);
        append_u16(reply, 1);  // class IN
        // The 32-bit time to live goes out as two halves, 0 then 60, so 60 seconds; the 4 that
        // follows is the data length of an IPv4 address.
        append_u16(reply, 0);
        append_u16(reply, 60);  // time to live
        append_u16(reply, 4);
        // s_addr already holds the address in network byte order, so its four bytes are copied as
        // they lie.
        const auto* raw = reinterpret_cast<const unsigned char*>(&address.s_addr);
        reply.insert(reply.end(), raw, raw + 4);
    }
    return reply;
}

}  // namespace

// Throws std::runtime_error carrying strerror(errno) when the socket, the address text or the bind
// fails.
platform::UniqueFd bind_udp(const std::string& address, std::uint16_t port) {
    platform::UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in bound{};
    bound.sin_family = AF_INET;
    bound.sin_port = htons(port);
    if (!fd || ::inet_pton(AF_INET, address.c_str(), &bound.sin_addr) != 1 ||
        ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&bound), sizeof bound) != 0) {
        throw std::runtime_error("binding UDP " + address + ":" + std::to_string(port) + ": " +
                                 std::strerror(errno));
    }
    return fd;
}

DnsTestServer::DnsTestServer(platform::UniqueFd socket, std::map<std::string, std::string> names,
                             std::chrono::milliseconds delay)
    : m_socket(std::move(socket)),
      m_wake(::eventfd(0, EFD_CLOEXEC)),
      m_names(std::move(names)),
      m_delay(delay) {
    // Both descriptors must be valid before the thread starts; the thread is started last, once
    // every member it reads is set.
    if (!m_socket || !m_wake) {
        throw std::runtime_error("DNS test server: no socket or eventfd");
    }
    m_thread = std::thread([this] { serve(); });
}

DnsTestServer::~DnsTestServer() {
    // Adding 1 to the eventfd counter makes it readable, so serve returns on its next poll and
    // join does not block for ever. Replies still queued are dropped.
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_wake.get(), &one, sizeof one);
    m_thread.join();
}

void DnsTestServer::serve() {
    struct Pending {
        Clock::time_point due;
        sockaddr_storage peer;
        socklen_t peer_length;
        std::vector<unsigned char> reply;
    };
    // Every answer waits the same delay, so they fall due in the order the queries came.
    std::deque<Pending> pending;
    for (;;) {
        // With nothing queued, poll waits without limit; otherwise it waits until the oldest reply
        // falls due, rounded up so the loop does not wake a millisecond early and clamped to
        // 0..INT_MAX to fit poll's int timeout.
        int wait_ms = -1;
        if (!pending.empty()) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(pending.front().due - Clock::now());
            wait_ms = static_cast<int>(std::clamp<long long>(left.count(), 0, INT_MAX));
        }
        pollfd entries[2] = {{m_socket.get(), POLLIN, 0}, {m_wake.get(), POLLIN, 0}};
        // On EINTR every revents stays zero, so the loop only recomputes its timeout; any other
        // poll failure ends the thread.
        if (::poll(entries, 2, wait_ms) < 0 && errno != EINTR) {
            return;
        }
        // The wake descriptor is checked before the socket, so stopping wins over a query that
        // arrives at the same moment.
        if ((entries[1].revents & POLLIN) != 0) {
            return;
        }
        if ((entries[0].revents & POLLIN) != 0) {
            // 512 bytes is the classic size limit of a DNS message over UDP; recvfrom cuts a
            // longer datagram to this size.
            std::vector<unsigned char> query(512);
            Pending next{};
            next.peer_length = sizeof next.peer;
            const ssize_t length = ::recvfrom(m_socket.get(), query.data(), query.size(), 0,
                                              reinterpret_cast<sockaddr*>(&next.peer), &next.peer_length);
            if (length > 0) {
                query.resize(static_cast<std::size_t>(length));
                // A message that read_question refuses gets no reply at all, not even an error.
                if (const auto question = read_question(query)) {
                    next.due = Clock::now() + m_delay;
                    next.reply = answer(query, *question, m_names);
                    pending.push_back(std::move(next));
                }
            }
        }
        // Sends every reply that is now due, oldest first; running this after each poll covers
        // both a timeout and a wake by a new query.
        while (!pending.empty() && Clock::now() >= pending.front().due) {
            const Pending& due = pending.front();
            ::sendto(m_socket.get(), due.reply.data(), due.reply.size(), 0,
                     reinterpret_cast<const sockaddr*>(&due.peer), due.peer_length);
            pending.pop_front();
        }
    }
}

}  // namespace tavrune::test
