#pragma once

// Network namespaces for tests: real peers, routers and resolvers that never touch the
// machine's own network. Needs root and the ip tool; tests skip when either is missing.

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "support/run_process.h"

namespace tavrune::test {

// Why namespace tests cannot run here (not root, no ip tool, namespaces refused), or nothing.
// Checked once per process.
std::optional<std::string> netns_unavailable_reason();

// Skips the current test with the reason when namespaces cannot be used. Use it at the top
// of a test body or in SetUp().
#define TAVRUNE_REQUIRE_ROOT()                                                      \
    do {                                                                            \
        if (const auto why_skipped = ::tavrune::test::netns_unavailable_reason()) { \
            GTEST_SKIP() << *why_skipped;                                           \
        }                                                                           \
    } while (false)

// One network namespace with a unique name and its loopback up; removed, together with
// /etc/netns/NAME, on destruction. Set-up failures throw std::runtime_error with the output
// of the failing command, which fails the test.
class Netns {
public:
    explicit Netns(std::string_view label = "ns");
    ~Netns();
    Netns(const Netns&) = delete;
    Netns& operator=(const Netns&) = delete;

    const std::string& name() const { return m_name; }

    // Writes /etc/netns/NAME/{file}; `ip netns exec` shows it in place of /etc/{file} to the
    // programs it starts (exec() below), not to this process.
    void write_etc_file(std::string_view file, std::string_view text) const;
    // A resolver configuration naming only `nameserver` (a loopback address by default), so
    // that lookups of unknown names fail without leaving the namespace.
    void set_resolv_conf(std::string_view nameserver = "127.0.0.1") const;
    void set_hosts(std::string_view text) const;

    // `ip -n NAME {args}`, for example "route add default via 10.231.1.2".
    void ip(const std::string& args) const;
    // Sets a sysctl inside the namespace, e.g. sysctl("net.ipv4.ip_forward", "1").
    void sysctl(std::string_view key, std::string_view value) const;
    // A shell command line run inside the namespace (nft rules, ...).
    void shell(const std::string& command_line) const;

    // Runs `argv` inside the namespace with its /etc files and waits for it.
    ProcessOutput exec(const std::vector<std::string>& argv, const std::string& input = {}) const;

    // Runs `body` on a fresh thread that has joined the namespace and returns what it returns
    // (exceptions are passed on). Sockets opened there stay in the namespace after it returns,
    // so listeners and peers can be set up this way. Name lookups there still read this
    // process's /etc files: use exec() with a helper program for those.
    template <typename Body>
    auto enter(Body&& body) const -> std::invoke_result_t<Body&> {
        using Value = std::invoke_result_t<Body&>;
        if constexpr (std::is_void_v<Value>) {
            run_inside([&] { body(); });
        } else {
            std::optional<Value> value;
            run_inside([&] { value.emplace(body()); });
            return std::move(*value);
        }
    }

private:
    void run_inside(const std::function<void()>& body) const;

    std::string m_name;
};

// The two interface names of a veth pair.
struct VethPair {
    std::string a_name;
    std::string b_name;
};

// Links `a` and `b` (nullptr: this process's own namespace) with a veth pair, gives each end
// its address with prefix length ("10.231.1.1/24"; empty: none) and brings both ends up.
// Use private test addresses only between namespaces the test created.
VethPair connect_veth(const Netns* a, std::string_view a_address, const Netns* b, std::string_view b_address);

// Runs a shell command line in this process's namespace and throws with its output when it
// fails.
void run_checked(const std::string& command_line);

}  // namespace tavrune::test
