// Probes of host names, run by a helper inside a namespace whose resolver knows only its
// hosts file and whose name server is loopback: nothing there, or a slow server of the test's.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "probe_targets.h"
#include "support/dns_test_server.h"
#include "support/http_test_server.h"
#include "support/netns.h"

namespace tavrune {
namespace {

using probe_test::expect_failure;
using probe_test::expect_success;
using probe_test::probe_in;
using probe_test::target;

// One table row: name goes to SCOPED_TRACE so a failing assertion names its case.
struct ResolutionCase {
    const char* name;
    records::TargetConfig target;
    const char* error;  // nullptr: the probe succeeds
};

TEST(ProbeResolution, ResolvesNamesThroughTheSystemResolver) {
    TAVRUNE_REQUIRE_ROOT();
    test::Netns ns("resolve");
    // The namespace's name server is loopback, and nothing listens on port 53 in this test, so
    // only names in the hosts file resolve.
    ns.set_resolv_conf("127.0.0.1");
    ns.set_hosts(
        "127.0.0.1 web.test\n"
        "::1 v6only.test\n"
        "::1 both.test\n"
        "127.0.0.1 both.test\n");
    // Held for the whole test but never read: a listening socket completes a connect even when
    // nothing accepts, which is all the port-80 TCP case needs.
    const auto port_80 = ns.enter([] { return test::listen_tcp("127.0.0.1", 80); });
    // Created through enter so the listener binds the namespace's loopback, not the host's.
    auto http_server =
        ns.enter([] { return std::make_unique<test::HttpTestServer>(test::listen_tcp("127.0.0.1", 8080)); });
    http_server->route("/", test::http_reply(200));

    // "web.test:8080" differs by type: tcp resolves the whole string as a host name and fails,
    // while http builds a URL from it and succeeds.
    const ResolutionCase cases[] = {
        {"tcp to a name, default port 80", target("tcp", "web.test"), nullptr},
        {"tcp to a name with a port", target("tcp", "web.test", 8080), nullptr},
        {"tcp to a name that does not resolve", target("tcp", "nowhere.invalid", 80),
         "无法解析地址: nowhere.invalid"},
        {"tcp names the address without the port", target("tcp", "web.test:8080"),
         "无法解析地址: web.test:8080"},
        {"icmp to a name", target("icmp", "web.test"), nullptr},
        {"icmp takes the first IPv4 address", target("icmp", "both.test"), nullptr},
        {"icmp to a name with IPv6 addresses only", target("icmp", "v6only.test"), "ICMP 探测失败"},
        {"icmp to a name that does not resolve", target("icmp", "nowhere.invalid"), "ICMP 探测失败"},
        {"http without url, built from the address", target("http", "web.test:8080"), nullptr},
        {"http to a name that does not resolve",
         target("http", "ignored", std::nullopt, "http://nowhere.invalid/"),
         "http://nowhere.invalid/: Dns Failed: failed to look up nowhere.invalid: Temporary failure in name "
         "resolution"},
    };
    for (const ResolutionCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case runs in its own probe_helper process inside ns, so the namespace's hosts file
        // and resolver settings apply to the lookup.
        const auto result = probe_in(ns, c.target, 3000);
        if (c.error == nullptr) {
            expect_success(result);
        } else {
            expect_failure(result, c.error);
        }
    }
    // The first request comes from the http case built from the address, and its Host header keeps
    // the name and port as given.
    ASSERT_FALSE(http_server->requests().empty());
    EXPECT_TRUE(http_server->requests().front().starts_with("GET / HTTP/1.1\r\n"))
        << http_server->requests().front();
    EXPECT_NE(http_server->requests().front().find("Host: web.test:8080\r\n"), std::string::npos);
}

TEST(ProbeResolution, HttpLooksUpNamesOutsideItsTimeOut) {
    TAVRUNE_REQUIRE_ROOT();
    test::Netns ns("slow-dns");
    ns.set_resolv_conf("127.0.0.1");
    // both.test lists ::1 first, where nothing serves port 8080, so its case passes only if the
    // probe moves on to 127.0.0.1.
    ns.set_hosts("127.0.0.1 localhost\n::1 both.test\n127.0.0.1 both.test\n");
    // Every answer comes well after the probe's time-out, which bounds only the network wait.
    const auto dns = ns.enter([] {
        return std::make_unique<test::DnsTestServer>(
            test::bind_udp("127.0.0.1", 53),
            std::map<std::string, std::string>{{"slow.test", "127.0.0.1"}, {"hop.test", "127.0.0.1"}},
            std::chrono::milliseconds(1000));
    });
    auto http_server =
        ns.enter([] { return std::make_unique<test::HttpTestServer>(test::listen_tcp("127.0.0.1", 8080)); });
    http_server->route("/", test::http_reply(200));
    // /jump leads to a second slow lookup of hop.test; /away leads to a name the server cannot
    // answer.
    http_server->route("/jump", test::http_redirect(302, "http://hop.test:8080/"));
    http_server->route("/away", test::http_redirect(302, "http://nowhere.test:8080/"));

    const struct {
        const char* name;
        const char* url;
        // Only a prefix is compared, so the resolver text after "Dns Failed: " may vary.
        const char* error;  // nullptr: the probe succeeds; else the start of the text
    } cases[] = {
        {"a slowly answered name", "http://slow.test:8080/", nullptr},
        {"a name in capitals", "http://SLOW.Test:8080/", nullptr},
        {"a redirect to another slow name", "http://slow.test:8080/jump", nullptr},
        {"the first of two addresses refuses", "http://both.test:8080/", nullptr},
        {"a name that does not resolve", "http://nowhere.test:8080/",
         "http://nowhere.test:8080/: Dns Failed: "},
        {"a redirect to a name that does not resolve", "http://slow.test:8080/away",
         "http://nowhere.test:8080/: Dns Failed: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // With a 300 ms time-out and 1000 ms answers, each success shows the lookup is not counted
        // against the time-out.
        const auto result = probe_in(ns, target("http", "ignored", std::nullopt, c.url), 300);
        if (c.error == nullptr) {
            expect_success(result);
        } else {
            EXPECT_FALSE(result.success);
            // For the failed redirect, the error names the redirect's target, nowhere.test, not
            // the URL first requested.
            EXPECT_TRUE(result.error.value_or("").starts_with(c.error)) << result.error.value_or("");
        }
    }
    // The requests keep the names for their host header.
    const auto requests = http_server->requests();
    // A Host header with each name shows that name's request arrived; hop.test only comes through
    // the redirect and both.test only through its IPv4 address.
    for (const char* host : {"slow.test:8080", "hop.test:8080", "both.test:8080"}) {
        EXPECT_TRUE(std::any_of(requests.begin(), requests.end(), [&](const std::string& head) {
            return head.find("\r\nHost: " + std::string(host) + "\r\n") != std::string::npos;
        })) << host;
    }
}

}  // namespace
}  // namespace tavrune
