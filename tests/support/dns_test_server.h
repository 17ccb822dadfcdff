#pragma once

// A name server for tests that answers every query only after a delay: A queries for its
// names with their IPv4 address, AAAA queries for them with no address, anything else with
// "no such name". UDP only, on a socket the test binds (inside its own namespace).

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <thread>

#include "platform/unique_fd.h"

namespace tavrune::test {

// A UDP socket bound to `address` (IPv4 text) and `port` in the calling thread's network
// namespace.
platform::UniqueFd bind_udp(const std::string& address = "127.0.0.1", std::uint16_t port = 53);

class DnsTestServer {
public:
    // `names` maps lower-case host names to IPv4 texts.
    DnsTestServer(platform::UniqueFd socket, std::map<std::string, std::string> names,
                  std::chrono::milliseconds delay);
    ~DnsTestServer();
    DnsTestServer(const DnsTestServer&) = delete;
    DnsTestServer& operator=(const DnsTestServer&) = delete;

private:
    void serve();

    platform::UniqueFd m_socket;
    platform::UniqueFd m_wake;  // eventfd: readable once the server stops
    std::map<std::string, std::string> m_names;
    std::chrono::milliseconds m_delay;
    std::thread m_thread;
};

}  // namespace tavrune::test
