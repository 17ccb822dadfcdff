// Probe latency against references measured in the same run, on loopback:
//  - the TCP probe against a bare blocking connect to the same listener;
//  - the HTTP probe against libcurl's own time to the first byte (what the curl tool prints as
//    time_starttransfer) for the same URL, whose server delays its head by 50 ms.
// Both sides alternate in one loop, so drift of the machine hits them alike. Counters: the
// mean of each side in milliseconds, their ratio and their difference.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "monitor/probe_target.h"
#include "platform/unique_fd.h"
#include "support/http_test_server.h"

namespace {

using Clock = std::chrono::steady_clock;

// Accepts and closes every connection, so that the accept queue never fills.
class DrainingListener {
public:
    DrainingListener()
        : m_listener(tavrune::test::listen_tcp("127.0.0.1", 0, 1024)), m_wake(::eventfd(0, EFD_CLOEXEC)) {
        sockaddr_in bound{};
        socklen_t length = sizeof bound;
        ::getsockname(m_listener.get(), reinterpret_cast<sockaddr*>(&bound), &length);
        m_port = ntohs(bound.sin_port);
        m_thread = std::thread([this] {
            for (;;) {
                pollfd entries[2] = {{m_listener.get(), POLLIN, 0}, {m_wake.get(), POLLIN, 0}};
                if (::poll(entries, 2, -1) < 0 || entries[1].revents != 0) {
                    return;
                }
                tavrune::platform::UniqueFd accepted(
                    ::accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
            }
        });
    }
    ~DrainingListener() {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(m_wake.get(), &one, sizeof one);
        m_thread.join();
    }
    std::uint16_t port() const { return m_port; }

private:
    tavrune::platform::UniqueFd m_listener;
    tavrune::platform::UniqueFd m_wake;
    std::uint16_t m_port = 0;
    std::thread m_thread;
};

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

tavrune::records::TargetConfig target(std::string type, std::string address,
                                      std::optional<std::uint16_t> port, std::optional<std::string> url) {
    tavrune::records::TargetConfig t;
    t.id = "bench";
    t.probe_type = std::move(type);
    t.address = std::move(address);
    t.port = port;
    t.url = std::move(url);
    return t;
}

void report(benchmark::State& state, double probe_total, double reference_total, std::int64_t rounds) {
    const double probe = probe_total / static_cast<double>(rounds);
    const double reference = reference_total / static_cast<double>(rounds);
    state.counters["probe_ms"] = probe;
    state.counters["reference_ms"] = reference;
    state.counters["ratio"] = probe / reference;
    state.counters["diff_ms"] = probe - reference;
}

void BM_TcpProbeVersusBareConnect(benchmark::State& state) {
    DrainingListener listener;
    const auto probed = target("tcp", "127.0.0.1", listener.port(), std::nullopt);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(listener.port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

    double probe_total = 0, reference_total = 0;
    std::int64_t rounds = 0;
    // Which side goes first alternates: a connect that has to wake the sleeping accept thread
    // pays for the wake-up, and that must not always fall on the same side.
    auto probe_once = [&] {
        const auto result = tavrune::monitor::probe_target(probed, 3000);
        if (!result.success) {
            state.SkipWithError(result.error.value_or("probe failed").c_str());
            return false;
        }
        probe_total += *result.latency_ms;
        return true;
    };
    auto connect_once = [&] {
        const auto start = Clock::now();
        tavrune::platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            state.SkipWithError("bare connect failed");
            return false;
        }
        reference_total += ms_since(start);
        return true;
    };
    for (auto _ : state) {
        const bool ok = rounds % 2 == 0 ? probe_once() && connect_once() : connect_once() && probe_once();
        if (!ok) {
            return;
        }
        ++rounds;
    }
    report(state, probe_total, reference_total, rounds);
}
BENCHMARK(BM_TcpProbeVersusBareConnect)->Iterations(2000)->Unit(benchmark::kMicrosecond);

std::size_t discard(char*, std::size_t size, std::size_t count, void*) {
    return size * count;
}

void BM_HttpProbeVersusCurlStartTransfer(benchmark::State& state) {
    tavrune::test::HttpTestServer server;
    server.route("/slow",
                 {tavrune::test::http_reply(200, {}, "ok").bytes, std::chrono::milliseconds(50), false});
    const std::string url = server.url("/slow");
    const auto probed = target("http", "unused", std::nullopt, url);

    double probe_total = 0, reference_total = 0;
    std::int64_t rounds = 0;
    for (auto _ : state) {
        const auto result = tavrune::monitor::probe_target(probed, 3000);
        if (!result.success) {
            state.SkipWithError(result.error.value_or("probe failed").c_str());
            return;
        }
        probe_total += *result.latency_ms;

        // A fresh handle each time, as the probe builds a fresh client.
        CURL* curl = curl_easy_init();
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_PROXY, "");
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &discard);
        const CURLcode code = curl_easy_perform(curl);
        curl_off_t first_byte_us = 0;
        curl_easy_getinfo(curl, CURLINFO_STARTTRANSFER_TIME_T, &first_byte_us);
        curl_easy_cleanup(curl);
        if (code != CURLE_OK) {
            state.SkipWithError(curl_easy_strerror(code));
            return;
        }
        reference_total += static_cast<double>(first_byte_us) / 1000.0;
        ++rounds;
    }
    report(state, probe_total, reference_total, rounds);
}
BENCHMARK(BM_HttpProbeVersusCurlStartTransfer)->Iterations(60)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
