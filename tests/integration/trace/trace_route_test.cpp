/*
 * Integration tests for trace_route that run against a chain of network namespaces: a host, some
 * routers, then a target. Each test builds the chain and may change routers or the target with nft
 * rules, sysctls or resolver files. It then runs a trace either on a thread entered into the host
 * namespace or through the trace_helper program executed there, and compares the hop addresses
 * with an expected list. hop_addresses checks the per-hop rules before it returns the addresses.
 * The target's InEchos ICMP counter, read before and after each trace, shows how many echo
 * requests really reached the target.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/icmp_echo.h"
#include "records/app_config.h"
#include "records/trace_result.h"
#include "support/netns.h"
#include "support/router_chain.h"
#include "trace/trace_route.h"

namespace tavrune::platform {
// Names the socket kind in test output.
void PrintTo(IcmpSocketKind kind, std::ostream* out) {
    *out << (kind == IcmpSocketKind::raw ? "raw" : "datagram");
}
}  // namespace tavrune::platform

using tavrune::platform::IcmpEchoHandle;
using tavrune::platform::IcmpSocketKind;
using tavrune::records::TargetConfig;
using tavrune::records::TraceHop;
using tavrune::records::TraceResult;
using tavrune::test::icmp_counter;
using tavrune::test::Netns;
using tavrune::test::RouterChain;
using tavrune::trace::trace_route;

namespace {

// The address text of a hop that got no answer; hop_addresses ties it to `timeout` being set and
// the latency being absent.
constexpr const char* silent = "***";

TargetConfig make_target(std::string address, std::string probe_type = "icmp") {
    TargetConfig target;
    // This must come before the move below, which leaves `address` in a moved-from state.
    target.id = "t-" + address;
    target.address = std::move(address);
    target.probe_type = std::move(probe_type);
    if (target.probe_type == "tcp") {
        target.port = 443;
    }
    return target;
}

// Wall-clock milliseconds since the epoch, the same scale the result's timestamp is compared on.
std::uint64_t now_ms() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(
        duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

// The answering addresses hop by hop, after checking what every hop must hold: ttl counting
// from 1 without gaps, and "***" exactly when there is no latency and `timeout` is set.
std::vector<std::string> hop_addresses(const TraceResult& result) {
    std::vector<std::string> addresses;
    for (std::size_t i = 0; i < result.hops.size(); ++i) {
        const TraceHop& hop = result.hops[i];
        // Hop i must carry ttl i + 1, so a skipped or repeated ttl fails here.
        EXPECT_EQ(hop.ttl, i + 1);
        const bool no_answer = hop.address == silent;
        EXPECT_EQ(hop.timeout, no_answer) << "ttl " << int(hop.ttl);
        EXPECT_EQ(hop.latency_ms.has_value(), !no_answer) << "ttl " << int(hop.ttl);
        if (hop.latency_ms) {
            EXPECT_GE(*hop.latency_ms, 0.0);
            // For example, 3.0 passes, while 3.4 fails because its floor is 3.
            EXPECT_EQ(*hop.latency_ms, std::floor(*hop.latency_ms)) << "whole milliseconds";
        }
        addresses.push_back(hop.address);
    }
    return addresses;
}

// A trace run on a thread inside `ns`, checked for the fields copied from the target.
TraceResult trace_inside(const Netns& ns, const TargetConfig& target, std::uint8_t max_hops) {
    // The two clock readings bracket the run, so the trace must stamp a time taken during it.
    const std::uint64_t before = now_ms();
    TraceResult result = ns.enter([&] { return trace_route(target, max_hops); });
    EXPECT_EQ(result.target_id, target.id);
    EXPECT_EQ(result.target_address, target.address);
    EXPECT_GE(result.timestamp, before);
    EXPECT_LE(result.timestamp, now_ms());
    return result;
}

// The same through the helper program, so that the namespace's hosts and resolv.conf apply.
TraceResult trace_by_helper(const Netns& ns, const TargetConfig& target, int max_hops) {
    // The helper parses MAX_HOPS from text and exits with 2 above 255, which the exit-code check
    // below would report.
    const auto run =
        ns.exec({TRACE_HELPER, target.id, target.address, target.probe_type, std::to_string(max_hops)});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // nlohmann's parse throws on output that is not JSON, and gtest then fails the test.
    const auto json = nlohmann::json::parse(run.out);
    TraceResult result;
    result.target_id = json.at("target_id").get<std::string>();
    result.target_address = json.at("target_address").get<std::string>();
    result.timestamp = json.at("timestamp").get<std::uint64_t>();
    for (const auto& hop : json.at("hops")) {
        // Latency starts empty and is filled only when the JSON value is not null, so
        // hop_addresses can check silent hops.
        TraceHop parsed{hop.at("ttl").get<std::uint8_t>(), hop.at("address").get<std::string>(), std::nullopt,
                        hop.at("timeout").get<bool>()};
        if (!hop.at("latency_ms").is_null()) {
            parsed.latency_ms = hop.at("latency_ms").get<double>();
        }
        result.hops.push_back(std::move(parsed));
    }
    EXPECT_EQ(result.target_address, target.address);
    return result;
}

struct ChainCase {
    const char* name;
    TargetConfig target;
    std::uint8_t max_hops;
    std::vector<std::string> addresses;  // what each hop shows
    unsigned long echoes_at_target;      // echo requests that reached the target's namespace
};

// Host, three routers, target: the target is four hops away.
struct FourHopChain {
    // Three routers stand between host and target, so the target answers at ttl 4.
    RouterChain chain{3, "tr"};
    std::string r1 = chain.router_address(0);
    std::string r2 = chain.router_address(1);
    std::string r3 = chain.router_address(2);
    std::string target = chain.target_address();
};

// Every case runs once with a raw ICMP socket and once with a datagram one.
class TraceFourHops : public testing::TestWithParam<IcmpSocketKind> {};

TEST_P(TraceFourHops, StopsAtTheTargetOrTheMaximum) {
    TAVRUNE_REQUIRE_ROOT();
    FourHopChain net;
    // Linux lets a process open datagram ICMP sockets only when its group lies in
    // ping_group_range; widening the range to all groups lets create pick the datagram kind.
    if (GetParam() == IcmpSocketKind::datagram) {
        net.chain.host().sysctl("net.ipv4.ping_group_range", "0 2147483647");
    }
    // The handle is made inside the host namespace to learn which kind create picks there; the
    // assertion below makes sure the parameter took effect, so the two runs don't test the same
    // kind.
    const auto kind = net.chain.host().enter([] {
        auto handle = IcmpEchoHandle::create();
        EXPECT_TRUE(handle.ok()) << handle.error();
        return handle ? handle->socket_kind() : IcmpSocketKind::raw;
    });
    ASSERT_EQ(kind, GetParam());
    // The first router refuses to forward towards 10.200.50.0/24 with host-unreachable answers
    // (the kernel's own no-route answers are rate-limited beyond our reach in a namespace).
    const Netns& r1 = net.chain.router(0);
    r1.ip("route add 10.200.50.0/24 via " + net.r2);
    r1.shell(
        "nft add table ip refuse && "
        "nft add chain ip refuse relay '{ type filter hook forward priority 0; }' && "
        "nft add rule ip refuse relay ip daddr 10.200.50.0/24 reject with icmp type host-unreachable");

    // echoes_at_target is 1 only when the last hop is the target. For example, max 2 stops at r2
    // and nothing reaches the target, while max 4 equals the distance and reaches it once.
    const ChainCase cases[] = {
        {"four hops away, max 15", make_target(net.target), 15, {net.r1, net.r2, net.r3, net.target}, 1},
        {"a tcp target is traced by ICMP",
         make_target(net.target, "tcp"),
         15,
         {net.r1, net.r2, net.r3, net.target},
         1},
        {"max 0: no hops, no echo", make_target(net.target), 0, {}, 0},
        {"max below the distance", make_target(net.target), 2, {net.r1, net.r2}, 0},
        {"max equal to the distance", make_target(net.target), 4, {net.r1, net.r2, net.r3, net.target}, 1},
        // Time exceeded at ttl 1, host unreachable after that: answers all the same.
        {"unreachable answers count as answered", make_target("10.200.50.1"), 3, {net.r1, net.r1, net.r1}, 0},
    };
    for (const auto& c : cases) {
        // The counter is read again before each case, so the difference counts only that case's
        // echoes.
        const unsigned long echoes_before = icmp_counter(net.chain.target(), "InEchos");
        const TraceResult result = trace_inside(net.chain.host(), c.target, c.max_hops);
        EXPECT_EQ(hop_addresses(result), c.addresses) << c.name;
        EXPECT_EQ(icmp_counter(net.chain.target(), "InEchos") - echoes_before, c.echoes_at_target) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(SocketKinds, TraceFourHops,
                         testing::Values(IcmpSocketKind::raw, IcmpSocketKind::datagram),
                         [](const auto& param_info) {
                             // These names appear in the test names, so a failure shows which
                             // socket kind it came from.
                             return param_info.param == IcmpSocketKind::raw ? "raw" : "datagram";
                         });

// Only the second router drops the time-exceeded answers it sends out. Hop 2 then shows "***"
// while hops 3 and 4 still answer, so the trace does not stop at a silence.
TEST(TraceRoute, SilentRouterIsAStarHopAndTheTraceGoesOn) {
    TAVRUNE_REQUIRE_ROOT();
    FourHopChain net;
    net.chain.router(1).shell(
        "nft add table ip quiet && "
        "nft add chain ip quiet out '{ type filter hook output priority 0; }' && "
        "nft add rule ip quiet out icmp type time-exceeded drop");
    const TraceResult result = trace_inside(net.chain.host(), make_target(net.target), 15);
    EXPECT_EQ(hop_addresses(result), (std::vector<std::string>{net.r1, silent, net.r3, net.target}));
}

TEST(TraceRoute, LiteralThatNeverAnswersRunsToTheMaximum) {
    TAVRUNE_REQUIRE_ROOT();
    // With no routers the target is directly connected, one hop away.
    RouterChain direct(0, "tq");
    // The target ignores every echo request, so the trace cannot see that it arrived and runs on
    // to max 2.
    direct.target().sysctl("net.ipv4.icmp_echo_ignore_all", "1");
    const unsigned long echoes_before = icmp_counter(direct.target(), "InEchos");
    const TraceResult result = trace_inside(direct.host(), make_target(direct.target_address()), 2);
    EXPECT_EQ(hop_addresses(result), (std::vector<std::string>{silent, silent}));
    // Both echoes arrived and went unanswered.
    EXPECT_EQ(icmp_counter(direct.target(), "InEchos") - echoes_before, 2u);
}

// These cases go through the helper, because the namespace's hosts and resolv.conf apply only to a
// process started inside it.
TEST(TraceRoute, HostNamesUseOnlyAnIpv4FirstResult) {
    TAVRUNE_REQUIRE_ROOT();
    FourHopChain net;
    const Netns& host = net.chain.host();
    // An IPv6 address the host can reach, so that the resolver ranks it before the IPv4 one.
    host.ip("-6 addr add fd00:200::1/64 dev " + net.chain.host_device() + " nodad");
    host.set_resolv_conf();
    // dual.test has an IPv6 entry and the target's IPv4 entry; with the IPv6 one ranked first, the
    // expected result is silent hops and no echoes, with no fall back to IPv4.
    host.set_hosts("127.0.0.1 localhost\n" + net.target + " v4.test\n" + "fd00:200::2 dual.test\n" +
                   net.target + " dual.test\n");

    // A name that does not resolve still gives max_hops silent hops rather than none; max 2 gives
    // two "***".
    const ChainCase cases[] = {
        {"a name resolving to the target",
         make_target("v4.test"),
         15,
         {net.r1, net.r2, net.r3, net.target},
         1},
        {"a name whose first result is IPv6", make_target("dual.test"), 3, {silent, silent, silent}, 0},
        {"a name that does not resolve", make_target("nowhere.test"), 2, {silent, silent}, 0},
    };
    for (const auto& c : cases) {
        const unsigned long echoes_before = icmp_counter(net.chain.target(), "InEchos");
        const TraceResult result = trace_by_helper(host, c.target, c.max_hops);
        EXPECT_EQ(hop_addresses(result), c.addresses) << c.name;
        EXPECT_EQ(icmp_counter(net.chain.target(), "InEchos") - echoes_before, c.echoes_at_target) << c.name;
    }
}

}  // namespace
