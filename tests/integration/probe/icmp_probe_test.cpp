// ICMP probes: loopback, a peer that ignores pings, and probes on two threads at once.

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "monitor/probe_target.h"
#include "probe_targets.h"
#include "support/netns.h"

namespace tavrune {
namespace {

using probe_test::expect_failure;
using probe_test::expect_success;
using probe_test::target;

// A value equals its floor only when it is a whole number, so a latency such as 0.37 would fail
// here.
TEST(IcmpProbe, LoopbackAnswersInWholeMilliseconds) {
    TAVRUNE_REQUIRE_ROOT();  // this namespace allows no ping sockets here, so a raw socket serves
    const auto result = monitor::probe_target(target("icmp", "127.0.0.1"), 3000);
    expect_success(result);
    EXPECT_EQ(*result.latency_ms, std::floor(*result.latency_ms));
}

// Whether the client namespace is opened to ping sockets: refused leaves ping_group_range
// untouched, and allowed widens it in SetUp.
enum class PingSockets { refused, allowed };

// client 10.231.5.1 -- 10.231.5.2 peer, which ignores echo requests
class IcmpProbeTest : public ::testing::TestWithParam<PingSockets> {
protected:
    void SetUp() override {
        TAVRUNE_REQUIRE_ROOT();
        m_client.emplace("icmpp-c");
        m_peer.emplace("icmpp-p");
        test::connect_veth(&*m_client, "10.231.5.1/24", &*m_peer, "10.231.5.2/24");
        m_peer->sysctl("net.ipv4.icmp_echo_ignore_all", "1");
        if (GetParam() == PingSockets::allowed) {
            // The range 0 to 2147483647 covers every group id, so any process in the client
            // namespace may open a ping socket.
            m_client->sysctl("net.ipv4.ping_group_range", "0 2147483647");
        }
    }
    // Held in optionals so the namespaces are built in SetUp, after the root requirement, rather
    // than when the fixture is constructed.
    std::optional<test::Netns> m_client, m_peer;
};

TEST_P(IcmpProbeTest, PeerIgnoringPingsFailsAfterTheTimeOut) {
    const auto result =
        m_client->enter([] { return monitor::probe_target(target("icmp", "10.231.5.2"), 300); });
    expect_failure(result, "ICMP 探测失败");
}

// Three probes to the silent peer overlap thirty loopback probes; if a reply went to the wrong
// probe, a silent result would succeed or a loopback one would fail.
TEST_P(IcmpProbeTest, TwoThreadsProbingAtOnceGetTheirOwnAnswers) {
    std::vector<records::ProbeResult> silent, answered;
    m_client->enter([&] {
        std::thread quiet([&] {
            for (int i = 0; i < 3; ++i) {
                silent.push_back(monitor::probe_target(target("icmp", "10.231.5.2"), 300));
            }
        });
        std::thread loud([&] {
            for (int i = 0; i < 30; ++i) {
                answered.push_back(monitor::probe_target(target("icmp", "127.0.0.1"), 3000));
            }
        });
        quiet.join();
        loud.join();
    });
    for (const auto& result : silent) {
        expect_failure(result, "ICMP 探测失败");
    }
    for (const auto& result : answered) {
        expect_success(result);
    }
}

// The name generator gives each instantiation a readable suffix, RawSocket or PingSocket, in place
// of the parameter's index.
INSTANTIATE_TEST_SUITE_P(Sockets, IcmpProbeTest,
                         ::testing::Values(PingSockets::refused, PingSockets::allowed),
                         [](const auto& param_info) {
                             return param_info.param == PingSockets::refused ? std::string("RawSocket")
                                                                             : std::string("PingSocket");
                         });

}  // namespace
}  // namespace tavrune
