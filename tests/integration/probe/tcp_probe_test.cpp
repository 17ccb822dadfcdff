// TCP probes against loopback listeners and namespace peers.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include "monitor/probe_target.h"
#include "platform/unique_fd.h"
#include "probe_targets.h"
#include "support/http_test_server.h"
#include "support/netns.h"

namespace tavrune {
namespace {

using probe_test::expect_failure;
using probe_test::expect_success;
using probe_test::target;

// Reads back the port chosen by the kernel for a socket bound to port 0, converted from network
// byte order.
std::uint16_t bound_port(const platform::UniqueFd& fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

TEST(TcpProbe, ConnectsToAnOpenPortAndMeasuresTheTime) {
    const auto listener = test::listen_tcp();
    const auto result = monitor::probe_target(target("tcp", "127.0.0.1", bound_port(listener)), 3000);
    expect_success(result);
    // A loopback connect must still measure above zero.
    EXPECT_GT(*result.latency_ms, 0.0);
    EXPECT_EQ(result.target_id, "target-1");
}

TEST(TcpProbe, ReportsTheConnectErrorsOwnText) {
    // Bound but not listening: the port is taken, so nothing else can answer on it.
    platform::UniqueFd closed(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // Zeroed, so sin_port is 0 and bind picks a free port that stays held but is never listened
    // on.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(closed.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const auto open = test::listen_tcp();

    struct Case {
        const char* name;
        std::uint16_t port;
        std::uint64_t timeout_ms;
        const char* error;
    };
    // The zero time-out gives the same text on an open and on a closed port, so it is rejected
    // before any connect is tried.
    const Case cases[] = {
        {"closed port", bound_port(closed), 3000, "Connection refused (os error 111)"},
        {"time-out of 0, refused before any attempt", bound_port(open), 0, "cannot set a 0 duration timeout"},
        {"time-out of 0 on a closed port", bound_port(closed), 0, "cannot set a 0 duration timeout"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_failure(monitor::probe_target(target("tcp", "127.0.0.1", c.port), c.timeout_ms), c.error);
    }
}

TEST(TcpProbe, TimesOutWhenSynsAreDropped) {
    TAVRUNE_REQUIRE_ROOT();
    test::Netns ns("tcp-drop");
    // The input rule drops every packet to TCP port 9, so the SYN gets no answer and the connect
    // can only end at the 300 ms time-out.
    ns.shell(
        "nft add table inet t && nft add chain inet t in '{ type filter hook input priority 0; }' && "
        "nft add rule inet t in tcp dport 9 drop");
    const auto result = ns.enter([] { return monitor::probe_target(target("tcp", "127.0.0.1", 9), 300); });
    expect_failure(result, "connection timed out");
}

TEST(TcpProbe, UsesPort80WithoutAPort) {
    TAVRUNE_REQUIRE_ROOT();
    test::Netns ns("tcp-80");
    // A namespace of its own keeps port 80 free of anything on the host; the listener is held
    // until the probe, which names no port, has connected.
    const auto listener = ns.enter([] { return test::listen_tcp("127.0.0.1", 80); });
    expect_success(ns.enter([] { return monitor::probe_target(target("tcp", "127.0.0.1"), 3000); }));
}

}  // namespace
}  // namespace tavrune
