// HTTP probes against a real server on loopback.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "monitor/probe_target.h"
#include "probe_targets.h"
#include "support/http_test_server.h"
#include "support/netns.h"
#include "support/temp_dir.h"

namespace tavrune {
namespace {

using probe_test::expect_failure;
using probe_test::expect_success;
using probe_test::target;

// Each search resumes after the inserted text, so the replacement is never expanded again. For
// example, "{base}/x{base}" with a base of "B" gives "B/xB" in two passes.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// One probe scenario. routes adds server replies before the probe, and a null routes relies only
// on routes already installed on the shared server.
struct HttpCase {
    const char* name;
    std::function<void(test::HttpTestServer&)> routes;
    std::string url;  // "{base}" stands for the server's "http://127.0.0.1:{port}"
    std::uint64_t timeout_ms;
    std::optional<std::string> error;  // none: success; texts ending in "…" are prefixes
};

class HttpProbe : public ::testing::Test {
protected:
    // url("") gives the server's root with no path, so "{base}/ok" expands to the full URL of /ok.
    std::string base() const { return m_server.url(""); }
    std::string expand(const std::string& text) const { return replace_all(text, "{base}", base()); }

    // Adds the routes, expands {base} in the URL and probes with the case's time-out. The address
    // "ignored.invalid" shows that a given URL wins over the address. The result is then checked
    // as a success or against the expected error.
    void run(const HttpCase& c) {
        if (c.routes) {
            c.routes(m_server);
        }
        const std::string url = expand(c.url);
        const auto result =
            monitor::probe_target(target("http", "ignored.invalid", std::nullopt, url), c.timeout_ms);
        EXPECT_EQ(result.target_id, "target-1");
        if (!c.error) {
            expect_success(result);
            return;
        }
        std::string wanted = expand(*c.error);
        EXPECT_FALSE(result.success);
        // A failed probe must carry no latency at all.
        EXPECT_FALSE(result.latency_ms);
        const std::string ellipsis = "…";
        // "…" is three bytes in UTF-8, so the string's size is trimmed, not one character.
        if (wanted.ends_with(ellipsis)) {
            wanted.resize(wanted.size() - ellipsis.size());
            EXPECT_TRUE(result.error.value_or("").starts_with(wanted)) << *result.error;
        } else {
            EXPECT_EQ(result.error.value_or("<none>"), wanted);
        }
    }

    test::HttpTestServer m_server;
};

// Every case runs against the same server, so routes added by earlier cases stay in place for
// later ones.
TEST_F(HttpProbe, FollowsRedirectsAndJudgesTheFinalStatus) {
    const HttpCase cases[] = {
        {"200", [](auto& s) { s.route("/ok", test::http_reply(200, {}, "hello")); }, "{base}/ok", 3000,
         std::nullopt},
        {"204 without a body", [](auto& s) { s.route("/empty", test::http_reply(204)); }, "{base}/empty",
         3000, std::nullopt},
        {"404", nullptr, "{base}/missing", 3000, "{base}/missing: status code 404"},
        {"500", [](auto& s) { s.route("/boom", test::http_reply(500)); }, "{base}/boom", 3000,
         "{base}/boom: status code 500"},
        {"301 to 200", [](auto& s) { s.route("/moved", test::http_redirect(301, "/ok")); }, "{base}/moved",
         3000, std::nullopt},
        {"302 to 404 names the first URL",
         [](auto& s) { s.route("/gone", test::http_redirect(302, "/nothing-here")); }, "{base}/gone", 3000,
         "{base}/nothing-here: status code 404 (redirected from {base}/gone)"},
        {"relative location", [](auto& s) { s.route("/dir/page", test::http_redirect(307, "../ok")); },
         "{base}/dir/page", 3000, std::nullopt},
        {"absolute location", [](auto& s) { s.route("/abs", test::http_redirect(308, s.url("/ok"))); },
         "{base}/abs", 3000, std::nullopt},
        {"3xx without location is final", [](auto& s) { s.route("/choices", test::http_reply(300)); },
         "{base}/choices", 3000, std::nullopt},
        {"399 is not followed", [](auto& s) { s.route("/odd", test::http_redirect(399, "/missing")); },
         "{base}/odd", 3000, std::nullopt},
        {"four redirects then 200",
         [](auto& s) {
             // /four1 to /four4 each redirect to the next, and /four4 goes to /ok: four redirects
             // still succeed.
             for (int i = 1; i <= 4; ++i) {
                 s.route("/four" + std::to_string(i),
                         test::http_redirect(302, i < 4 ? "/four" + std::to_string(i + 1) : "/ok"));
             }
         },
         "{base}/four1", 3000, std::nullopt},
        {"the fifth redirect fails",
         [](auto& s) {
             // /five1 to /five5 chain onward, and /five6 would answer 200. The fifth redirect,
             // from /five5, is refused, and the error names /five5.
             for (int i = 1; i <= 5; ++i) {
                 s.route("/five" + std::to_string(i),
                         test::http_redirect(302, "/five" + std::to_string(i + 1)));
             }
             s.route("/five6", test::http_reply(200));
         },
         "{base}/five1", 3000, "{base}/five5: Too Many Redirects: reached max redirects (5)"},
        {"redirect to another scheme",
         [](auto& s) { s.route("/to-ftp", test::http_redirect(301, "ftp://127.0.0.1/file")); },
         "{base}/to-ftp", 3000, "ftp://127.0.0.1/file: Unknown Scheme"},
    };
    // Installed once before the loop, this /ok answers every case that redirects to it.
    m_server.route("/ok", test::http_reply(200, {}, "hello"));
    for (const HttpCase& c : cases) {
        SCOPED_TRACE(c.name);
        run(c);
    }
}

TEST_F(HttpProbe, ReportsTransportFailuresByKind) {
    // Bound but not listening: connecting is refused.
    platform::UniqueFd closed(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The zeroed port asks the kernel for a free one, and getsockname reads it back. The socket
    // stays bound but never listens, so the port stays taken and connecting to it is refused.
    ASSERT_EQ(::bind(closed.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ::getsockname(closed.get(), reinterpret_cast<sockaddr*>(&address), &length);
    const std::string refused_url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";

    const HttpCase cases[] = {
        {"URL that does not parse", nullptr, "http://exa mple.com/", 3000, "Bad URL: …"},
        {"URL without a scheme", nullptr, "not a url", 3000, "Bad URL: …"},
        {"unknown scheme", nullptr, "ftp://127.0.0.1/file", 3000, "ftp://127.0.0.1/file: Unknown Scheme"},
        {"connection refused", nullptr, refused_url, 3000, refused_url + ": Connection Failed: …"},
        {"head slower than the read time-out",
         [](auto& s) {
             // With the 300 ms limit the probe must fail as a timed-out network error.
             s.route("/silent", {"", {}, true});
         },
         "{base}/silent", 300, "{base}/silent: Network Error: operation timed out"},
        {"malformed status line",
         [](auto& s) {
             // The status line has no numeric code.
             s.route("/bad-status", {"HTTP/1.1 OK fine\r\n\r\n", {}, false});
         },
         "{base}/bad-status", 3000, "{base}/bad-status: Bad Status: …"},
        {"not HTTP at all",
         [](auto& s) {
             s.route("/garbage", {"hello there\r\n\r\n", {}, false});
         },
         "{base}/garbage", 3000, "{base}/garbage: Bad Status: …"},
        {"header line without a colon",
         [](auto& s) {
             s.route("/no-colon", {"HTTP/1.1 200 OK\r\nno colon here\r\n\r\n", {}, false});
         },
         "{base}/no-colon", 3000, "{base}/no-colon: Bad Header: …"},
        {"header with a NUL byte",
         [](auto& s) {
             // The bytes are built with push_back because a C string literal converted to
             // std::string would end at the NUL and drop the rest of the line.
             std::string bytes = "HTTP/1.1 200 OK\r\nx-a: a";
             bytes.push_back('\0');
             s.route("/nul", {bytes + "b\r\n\r\n", {}, false});
         },
         "{base}/nul", 3000, "{base}/nul: Bad Header: …"},
        {"closed before any answer",
         [](auto& s) {
             // The route answers nothing, and the probe must report a network error.
             s.route("/hang-up", {"", {}, false});
         },
         "{base}/hang-up", 3000, "{base}/hang-up: Network Error: …"},
    };
    for (const HttpCase& c : cases) {
        SCOPED_TRACE(c.name);
        run(c);
    }
}

// A head of `status`, `extra` and `lines` more header lines, written one line every 100 ms: no
// wait for bytes is long, but the whole head takes (lines + 3) × 100 ms.
test::HttpReply dripping_head(int status, int lines, const std::string& extra = {}) {
    // The lines + 3 are the status line, content-length and the empty line. Six lines take 900 ms
    // and forty take 4300 ms, each with only 100 ms between lines.
    std::string head = "HTTP/1.1 " + std::to_string(status) + " Status\r\n" + extra;
    for (int i = 0; i < lines; ++i) {
        head += "x-line-" + std::to_string(i) + ": " + std::to_string(i) + "\r\n";
    }
    test::HttpReply reply{head + "content-length: 0\r\n\r\n"};
    reply.line_pause = std::chrono::milliseconds(100);
    return reply;
}

// With a 500 ms time-out the bound is 4 × 500 = 2000 ms: 900 ms passes and 4300 ms fails at 2000.
// The hops take 1300 ms (with location) and 1200 ms. Each is under 2000 ms though together they
// exceed it, so the limit restarts at every hop.
TEST_F(HttpProbe, OneExchangeLastsAtMostFourTimesTheTimeOut) {
    const HttpCase cases[] = {
        {"head within the limit", [](auto& s) { s.route("/short", dripping_head(200, 6)); }, "{base}/short",
         500, std::nullopt},
        {"head dripping past the limit", [](auto& s) { s.route("/long", dripping_head(200, 40)); },
         "{base}/long", 500, "{base}/long: Network Error: operation timed out after 2000 milliseconds"},
        {"every redirect hop has a limit of its own",
         [](auto& s) {
             s.route("/hop1", dripping_head(302, 9, "location: /hop2\r\n"));
             s.route("/hop2", dripping_head(200, 9));
         },
         "{base}/hop1", 500, std::nullopt},
    };
    for (const HttpCase& c : cases) {
        SCOPED_TRACE(c.name);
        run(c);
    }
}

TEST_F(HttpProbe, HeadWithinTheReadTimeOutSucceedsAndCountsItsDelay) {
    // The latency must include the 150 ms this route is given before its reply.
    m_server.route("/slow", {test::http_reply(200).bytes, std::chrono::milliseconds(150), false});
    const auto result = monitor::probe_target(target("http", "x", std::nullopt, m_server.url("/slow")), 1000);
    expect_success(result);
    EXPECT_GE(*result.latency_ms, 150.0);
}

TEST_F(HttpProbe, BodyIsNotWaitedFor) {
    // The head says more body follows than ever comes; the probe ends at the head.
    m_server.route("/long", {"HTTP/1.1 200 OK\r\ncontent-length: 100000\r\n\r\npartial", {}, false});
    // The head promises 100000 bytes but only "partial" follows, so success shows the probe did
    // not read the body.
    expect_success(monitor::probe_target(target("http", "x", std::nullopt, m_server.url("/long")), 3000));
}

// A zero time-out must fail as a connection failure before anything reaches the server, which
// records no request.
TEST_F(HttpProbe, TimeOutOfZeroFailsAtOnceWithoutARequest) {
    const auto result = monitor::probe_target(target("http", "x", std::nullopt, m_server.url("/ok")), 0);
    EXPECT_FALSE(result.success);
    EXPECT_TRUE(result.error.value_or("").starts_with(m_server.url("/ok") + ": Connection Failed"))
        << result.error.value_or("");
    EXPECT_TRUE(m_server.requests().empty());
}

// With no URL, the request is built from the host and port, with the path "/".
TEST_F(HttpProbe, UrlAbsentIsBuiltFromTheAddress) {
    m_server.route("/", test::http_reply(200));
    expect_success(
        monitor::probe_target(target("http", "127.0.0.1:" + std::to_string(m_server.port())), 3000));
    const auto requests = m_server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].starts_with("GET / HTTP/1.1\r\n")) << requests[0];
}

// The single request must be an HTTP/1.1 GET with gzip accepted and curl's User-Agent, and must
// have no Upgrade header at all.
TEST_F(HttpProbe, SendsOneHttp11GetWithTheProbeHeaders) {
    m_server.route("/ok", test::http_reply(200));
    expect_success(monitor::probe_target(target("http", "x", std::nullopt, m_server.url("/ok")), 3000));
    const auto requests = m_server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const std::string& head = requests[0];
    EXPECT_TRUE(head.starts_with("GET /ok HTTP/1.1\r\n")) << head;
    EXPECT_NE(head.find("\r\naccept-encoding: gzip\r\n"), std::string::npos) << head;
    // The version is read from the linked libcurl at run time, so the expectation follows
    // whichever library is in use.
    const std::string user_agent =
        std::string("\r\nUser-Agent: curl/") + curl_version_info(CURLVERSION_NOW)->version;
    EXPECT_NE(head.find(user_agent + "\r\n"), std::string::npos) << head;
    EXPECT_EQ(head.find("Upgrade"), std::string::npos) << head;
}

// All four variables are cleared before the result is checked, so later tests run without them
// even when a check stops this one.
TEST_F(HttpProbe, ProxyVariablesAreIgnored) {
    m_server.route("/ok", test::http_reply(200));
    // A proxy that refuses every connection: a probe through it would fail.
    const char* names[] = {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"};
    for (const char* name : names) {
        ::setenv(name, "http://127.0.0.1:1", 1);
    }
    const auto result = monitor::probe_target(target("http", "x", std::nullopt, m_server.url("/ok")), 3000);
    for (const char* name : names) {
        ::unsetenv(name);
    }
    expect_success(result);
}

// Root is needed for the namespace and nftables. Dropping TCP to port 9 leaves the connect
// unanswered, so it times out at 300 ms, and that must be reported as a connection failure.
TEST(HttpConnect, ConnectTimeOutIsAConnectionFailure) {
    TAVRUNE_REQUIRE_ROOT();
    test::Netns ns("http-drop");
    ns.shell(
        "nft add table inet t && nft add chain inet t in '{ type filter hook input priority 0; }' && "
        "nft add rule inet t in tcp dport 9 drop");
    const auto result = ns.enter(
        [] { return monitor::probe_target(target("http", "x", std::nullopt, "http://127.0.0.1:9/"), 300); });
    EXPECT_FALSE(result.success);
    EXPECT_TRUE(result.error.value_or("").starts_with("http://127.0.0.1:9/: Connection Failed: "))
        << result.error.value_or("");
}

TEST(HttpsProbe, SelfSignedCertificateFailsVerification) {
    test::TempDir folder;
    const auto files = test::make_self_signed_certificate(folder.path(), "127.0.0.1");
    test::HttpTestServer server(test::listen_tcp(), files);
    server.route("/", test::http_reply(200));
    // The limit only bounds a hang: a handshake under the sanitizers on a busy machine has been
    // seen to take more than 3 s.
    const auto result = monitor::probe_target(target("http", "x", std::nullopt, server.url("/")), 15000);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.error.value_or(""),
              server.url("/") + ": Connection Failed: SSL certificate problem: self-signed certificate");
}

}  // namespace
}  // namespace tavrune
