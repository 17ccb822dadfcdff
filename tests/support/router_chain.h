#pragma once

// A line of network namespaces for route traces: host - router 1 - ... - router N - target,
// each neighbour pair linked by a veth pair on its own /24 under 10.200.0.0/16. Routers forward
// and answer without ICMP rate limits of any kind; every namespace has explicit routes only towards the
// chain's own links, and the host's default route leads into the chain.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/netns.h"

namespace tavrune::test {

class RouterChain {
public:
    // Builds the chain; set-up failures throw std::runtime_error, which fails the test.
    explicit RouterChain(std::size_t routers, std::string_view label = "chain");

    const Netns& host() const { return *m_nodes.front(); }
    // `index` 0 is the router next to the host.
    const Netns& router(std::size_t index) const { return *m_nodes.at(index + 1); }
    const Netns& target() const { return *m_nodes.back(); }
    std::size_t router_count() const { return m_nodes.size() - 2; }

    // Router `index`'s address on its link towards the host: the source of its ICMP errors.
    std::string router_address(std::size_t index) const;
    std::string target_address() const;
    // The host's end of its link to the first router.
    const std::string& host_device() const { return m_links.front().a_name; }

private:
    std::vector<std::unique_ptr<Netns>> m_nodes;  // host, routers, target
    std::vector<VethPair> m_links;                // link k joins node k and node k + 1
};

// Reads one counter of the ICMP line of /proc/net/snmp inside `ns` ("InEchos", "OutEchos").
unsigned long icmp_counter(const Netns& ns, std::string_view name);

}  // namespace tavrune::test
