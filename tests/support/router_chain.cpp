#include "support/router_chain.h"

#include <sstream>
#include <stdexcept>

namespace tavrune::test {

namespace {

// Link k is 10.200.k.0/24: node k holds .1, node k + 1 holds .2.
std::string link_subnet(std::size_t link) {
    return "10.200." + std::to_string(link) + ".0/24";
}
std::string near_end(std::size_t link) {
    return "10.200." + std::to_string(link) + ".1";
}
std::string far_end(std::size_t link) {
    return "10.200." + std::to_string(link) + ".2";
}

}  // namespace

RouterChain::RouterChain(std::size_t routers, std::string_view label) {
    if (routers + 1 > 250) {
        throw std::invalid_argument("router chain too long");
    }
    const std::size_t nodes = routers + 2;
    for (std::size_t i = 0; i < nodes; ++i) {
        m_nodes.push_back(std::make_unique<Netns>(std::string(label) + std::to_string(i)));
    }
    const std::size_t links = nodes - 1;
    for (std::size_t k = 0; k < links; ++k) {
        m_links.push_back(
            connect_veth(m_nodes[k].get(), near_end(k) + "/24", m_nodes[k + 1].get(), far_end(k) + "/24"));
    }

    host().ip("route add default via " + far_end(0));
    target().ip("route add default via " + near_end(links - 1));
    for (std::size_t r = 1; r <= routers; ++r) {
        const Netns& ns = *m_nodes[r];
        ns.sysctl("net.ipv4.ip_forward", "1");
        ns.sysctl("net.ipv4.icmp_ratelimit", "0");
        // The overall ICMP budget (50 at once, 1000 a second) would silence hops of traces run
        // back to back; no message type counts against it here.
        ns.sysctl("net.ipv4.icmp_ratemask", "0");
        // Node r sits between link r - 1 (towards the host) and link r (towards the target).
        for (std::size_t k = 0; k + 1 < r; ++k) {
            ns.ip("route add " + link_subnet(k) + " via " + near_end(r - 1));
        }
        for (std::size_t k = r + 1; k < links; ++k) {
            ns.ip("route add " + link_subnet(k) + " via " + far_end(r));
        }
    }
}

std::string RouterChain::router_address(std::size_t index) const {
    if (index >= router_count()) {
        throw std::out_of_range("no such router");
    }
    return far_end(index);
}

std::string RouterChain::target_address() const {
    return far_end(m_links.size() - 1);
}

unsigned long icmp_counter(const Netns& ns, std::string_view name) {
    const ProcessOutput snmp = ns.exec({"cat", "/proc/net/snmp"});
    if (snmp.exit_code != 0) {
        throw std::runtime_error("cannot read /proc/net/snmp in " + ns.name() + ": " + snmp.err);
    }
    // Two lines per protocol: the counter names, then their values.
    std::istringstream lines(snmp.out);
    std::string header;
    std::string values;
    while (std::getline(lines, header)) {
        if (header.rfind("Icmp: ", 0) != 0 || !std::getline(lines, values)) {
            continue;
        }
        std::istringstream names(header);
        std::istringstream numbers(values);
        std::string key;
        std::string number;
        while (names >> key && numbers >> number) {
            if (key == name) {
                return std::stoul(number);
            }
        }
    }
    throw std::runtime_error("no ICMP counter " + std::string(name) + " in " + ns.name());
}

}  // namespace tavrune::test
