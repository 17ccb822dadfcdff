// The echo layer against real peers: a client, a router and a peer namespace in a row.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/icmp_echo.h"
#include "platform/resolve.h"
#include "support/netns.h"

namespace tavrune {
namespace {

using platform::IcmpEchoHandle;
using platform::IcmpEchoOptions;
using platform::IcmpSendResult;
using platform::IcmpSocketKind;

// The parsed value is dereferenced unchecked, so only literals that parse may be passed.
std::uint32_t address(const char* text) {
    return *platform::parse_ipv4_literal(text);
}

// client 10.231.1.1 -- 10.231.1.2 router 10.231.2.1 -- 10.231.2.2 (and .3) peer
class IcmpEchoTest : public ::testing::TestWithParam<IcmpSocketKind> {
protected:
    // Each test builds fresh namespaces and needs root. The test is run once with raw sockets and
    // once with datagram sockets.
    void SetUp() override {
        TAVRUNE_REQUIRE_ROOT();
        m_client.emplace("icmp-c");
        m_router.emplace("icmp-r");
        m_peer.emplace("icmp-p");
        test::connect_veth(&*m_client, "10.231.1.1/24", &*m_router, "10.231.1.2/24");
        test::connect_veth(&*m_router, "10.231.2.1/24", &*m_peer, "10.231.2.2/24");
        m_client->ip("route add default via 10.231.1.2");
        // A destination the client itself has no way to: the send fails at once.
        m_client->ip("route add unreachable 10.231.7.0/24");
        // A second peer address, which the concurrency test silences with a peer rule.
        m_peer->ip("addr add 10.231.2.3/32 dev lo");
        m_peer->ip("route add default via 10.231.2.1");
        m_router->sysctl("net.ipv4.ip_forward", "1");
        m_router->ip("route add unreachable 10.231.3.0/24");
        // No ICMP type may be rate limited (per peer or globally), or quick echoes meet
        // silence. Routing errors keep a limit of their own: a burst of five per second.
        m_router->sysctl("net.ipv4.icmp_ratemask", "0");
        m_peer->sysctl("net.ipv4.icmp_ratemask", "0");
        // An empty input chain on the peer, which set_peer_rule refills for each case.
        m_peer->shell(
            "nft add table inet t && nft add chain inet t in '{ type filter hook input priority 0; }'");
        if (GetParam() == IcmpSocketKind::datagram) {
            // The range covers every group, so the client may open datagram ICMP sockets. Raw
            // sockets need no setting.
            m_client->sysctl("net.ipv4.ping_group_range", "0 2147483647");
        }
    }

    // Flushing first means no earlier case's rule survives, and an empty rule leaves the chain
    // empty.
    void set_peer_rule(const std::string& rule) const {
        m_peer->shell("nft flush chain inet t in" +
                      (rule.empty() ? "" : " && nft add rule inet t in " + rule));
    }

    // One echo from a fresh handle in the client namespace.
    IcmpSendResult echo_from_client(std::uint32_t destination, std::optional<IcmpEchoOptions> options,
                                    std::uint32_t timeout_ms) const {
        // A new handle is created for every echo inside the client namespace. A failed create is
        // recorded as a test failure, and a default result is returned.
        return m_client->enter([&] {
            auto handle = IcmpEchoHandle::create();
            EXPECT_TRUE(handle) << handle.error();
            if (!handle) {
                return IcmpSendResult{};
            }
            // The handle must have the parameter's socket kind, so each run really tests that
            // kind.
            EXPECT_EQ(handle->socket_kind(), GetParam());
            return handle->send_echo(destination, options ? &*options : nullptr, timeout_ms);
        });
    }

    std::optional<test::Netns> m_client, m_router, m_peer;
};

struct EchoCase {
    const char* name;
    const char* destination;
    std::optional<IcmpEchoOptions> options;
    std::uint32_t timeout_ms;
    std::string peer_rule;
    std::uint32_t reply_count;
    std::uint32_t status;
    const char* source;  // of the reply, when there is one
};

// The cases run in order on the same namespaces, and each sets its peer rule before its echo.
TEST_P(IcmpEchoTest, ReportsEachOutcomeWithItsStatusAndSource) {
    const std::string reject = "icmp type echo-request reject with icmp type ";
    // TTL 2 is cut to 1 at the router and still reaches the peer, while TTL 1 expires there and is
    // answered from the router's client-side address. Admin-prohibited must be reported as host
    // unreachable. The type of service 0x20 carries DSCP CS1 (0x20 >> 2 = 8), so the peer rejects
    // only marked echoes. A port-unreachable proves 0x20 was sent, and the default case's plain
    // reply shows the default is unmarked.
    const EchoCase cases[] = {
        {"reply from the peer", "10.231.2.2", std::nullopt, 3000, "", 1, platform::ip_success, "10.231.2.2"},
        {"loopback", "127.0.0.1", std::nullopt, 3000, "", 1, platform::ip_success, "127.0.0.1"},
        {"ttl 2 reaches the peer", "10.231.2.2", IcmpEchoOptions{2, 0}, 3000, "", 1, platform::ip_success,
         "10.231.2.2"},
        {"ttl 1 expires at the router", "10.231.2.2", IcmpEchoOptions{1, 0}, 3000, "", 1,
         platform::ip_ttl_expired_transit, "10.231.1.2"},
        {"router has no route", "10.231.9.9", std::nullopt, 3000, "", 1, platform::ip_dest_net_unreachable,
         "10.231.1.2"},
        {"router's unreachable route", "10.231.3.5", std::nullopt, 3000, "", 1,
         platform::ip_dest_host_unreachable, "10.231.1.2"},
        {"net unreachable", "10.231.2.2", std::nullopt, 3000, reject + "net-unreachable", 1,
         platform::ip_dest_net_unreachable, "10.231.2.2"},
        {"host unreachable", "10.231.2.2", std::nullopt, 3000, reject + "host-unreachable", 1,
         platform::ip_dest_host_unreachable, "10.231.2.2"},
        {"protocol unreachable", "10.231.2.2", std::nullopt, 3000, reject + "prot-unreachable", 1,
         platform::ip_dest_prot_unreachable, "10.231.2.2"},
        {"port unreachable", "10.231.2.2", std::nullopt, 3000, reject + "port-unreachable", 1,
         platform::ip_dest_port_unreachable, "10.231.2.2"},
        {"other unreachable codes", "10.231.2.2", std::nullopt, 3000, reject + "admin-prohibited", 1,
         platform::ip_dest_host_unreachable, "10.231.2.2"},
        {"type of service is sent", "10.231.2.2", IcmpEchoOptions{64, 0x20}, 3000,
         "ip dscp cs1 " + reject + "port-unreachable", 1, platform::ip_dest_port_unreachable, "10.231.2.2"},
        {"default type of service", "10.231.2.2", std::nullopt, 3000,
         "ip dscp cs1 " + reject + "port-unreachable", 1, platform::ip_success, "10.231.2.2"},
        {"nothing within the wait", "10.231.2.2", std::nullopt, 300, "icmp type echo-request drop", 0, 0, ""},
    };
    for (const EchoCase& c : cases) {
        SCOPED_TRACE(c.name);
        set_peer_rule(c.peer_rule);
        const IcmpSendResult result = echo_from_client(address(c.destination), c.options, c.timeout_ms);
        ASSERT_EQ(result.reply_count, c.reply_count);
        ASSERT_EQ(result.reply.has_value(), c.reply_count > 0);
        if (result.reply) {
            EXPECT_EQ(result.reply->status, c.status);
            EXPECT_EQ(platform::ipv4_text(result.reply->address), c.source);
            // The round trip must stay below the case's wait.
            EXPECT_LT(result.reply->round_trip_ms, c.timeout_ms);
        }
    }
}

TEST_P(IcmpEchoTest, GivesNoReplyAtOnceWithoutWaiting) {
    struct Case {
        const char* name;
        std::uint32_t destination;
        std::uint32_t timeout_ms;
    };
    // With a wait this long, returning well inside it shows that nothing was waited for.
    const Case cases[] = {
        {"destination 0.0.0.0", 0, 30000},
        {"send fails (unreachable route)", address("10.231.7.1"), 30000},
        {"time-out of 0", address("10.231.2.2"), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto start = std::chrono::steady_clock::now();
        const IcmpSendResult result = echo_from_client(c.destination, std::nullopt, c.timeout_ms);
        EXPECT_EQ(result.reply_count, 0u);
        EXPECT_FALSE(result.reply);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    }
}

TEST_P(IcmpEchoTest, ClosedHandleSendsNothing) {
    m_client->enter([&] {
        auto handle = IcmpEchoHandle::create();
        ASSERT_TRUE(handle) << handle.error();
        // After close, send_echo must report no replies.
        handle->close();
        EXPECT_EQ(handle->send_echo(address("10.231.2.2"), nullptr, 1000).reply_count, 0u);
    });
}

// Handles in use at the same time each get their own answers only: replies and errors for
// one never satisfy another, even on raw sockets that see every ICMP packet of the namespace.
TEST_P(IcmpEchoTest, ConcurrentHandlesNeverTakeEachOthersReplies) {
    set_peer_rule("ip daddr 10.231.2.3 icmp type echo-request drop");
    struct Worker {
        const char* label;
        const char* destination;
        std::optional<IcmpEchoOptions> options;
        std::uint32_t timeout_ms;
        int echoes;
        std::uint32_t reply_count;
        std::uint32_t status;
        const char* source;
        std::vector<std::string> problems;
    };
    // Each worker expects the same outcome for every echo. Outcomes are compared as "count", or
    // "count status source" when there is a reply.
    std::vector<Worker> workers = {
        {"peer", "10.231.2.2", std::nullopt, 3000, 40, 1, platform::ip_success, "10.231.2.2", {}},
        {"loopback", "127.0.0.1", std::nullopt, 3000, 40, 1, platform::ip_success, "127.0.0.1", {}},
        {"peer with ttl 1",
         "10.231.2.2",
         IcmpEchoOptions{1, 0},
         3000,
         40,
         1,
         platform::ip_ttl_expired_transit,
         "10.231.1.2",
         {}},
        {"silent address", "10.231.2.3", std::nullopt, 400, 3, 0, 0, "", {}},
    };
    m_client->enter([&] {
        std::vector<std::thread> threads;
        // Each thread writes only its own worker's problems, and they are read after every join,
        // so no lock is needed.
        for (Worker& worker : workers) {
            threads.emplace_back([&worker] {
                for (int i = 0; i < worker.echoes; ++i) {
                    auto handle = IcmpEchoHandle::create();
                    if (!handle) {
                        worker.problems.push_back(handle.error());
                        continue;
                    }
                    const auto result =
                        handle->send_echo(address(worker.destination),
                                          worker.options ? &*worker.options : nullptr, worker.timeout_ms);
                    std::string seen = std::to_string(result.reply_count);
                    if (result.reply) {
                        seen += " " + std::to_string(result.reply->status) + " " +
                                platform::ipv4_text(result.reply->address);
                    }
                    const std::string wanted =
                        std::to_string(worker.reply_count) +
                        (worker.reply_count > 0 ? " " + std::to_string(worker.status) + " " + worker.source
                                                : "");
                    // A mismatch is kept with the echo's index, so the failure message shows which
                    // echoes went wrong and what they saw.
                    if (seen != wanted) {
                        worker.problems.push_back("echo " + std::to_string(i) + ": " + seen);
                    }
                }
            });
        }
        for (auto& thread : threads) {
            thread.join();
        }
    });
    for (const Worker& worker : workers) {
        EXPECT_TRUE(worker.problems.empty())
            << worker.label << ": " << ::testing::PrintToString(worker.problems);
    }
}

// The name generator gives the instantiations "Raw" and "Datagram" suffixes.
INSTANTIATE_TEST_SUITE_P(SocketKinds, IcmpEchoTest,
                         ::testing::Values(IcmpSocketKind::raw, IcmpSocketKind::datagram),
                         [](const auto& param_info) {
                             return param_info.param == IcmpSocketKind::raw ? std::string("Raw")
                                                                            : std::string("Datagram");
                         });

}  // namespace
}  // namespace tavrune
