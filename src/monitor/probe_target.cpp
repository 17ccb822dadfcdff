/*
 * Runs one probe of a configured target and turns every outcome into a ProbeResult: success with
 * latency, failure with error text, or an exception caught at the top. probe_target stamps the
 * result with wall-clock milliseconds, then picks probe_tcp, probe_icmp or probe_http by the exact
 * probe_type text. Each helper takes the result by value, fills it through succeeded or failed,
 * and hands it back. Latency is timed on the steady clock, so a change of system time cannot skew
 * it, while the timestamp uses the system clock.
 */
#include "monitor/probe_target.h"

#include <chrono>
#include <exception>
#include <string>

#include "monitor/http_probe.h"
#include "platform/icmp_echo.h"
#include "platform/resolve.h"
#include "platform/tcp_connect.h"

namespace tavrune::monitor {

namespace {

using Clock = std::chrono::steady_clock;

// Every ICMP failure reports this one text: no handle, an unresolvable address, no reply or a bad
// status.
const std::string icmp_failure = "ICMP 探测失败";

// Milliseconds since the Unix epoch by the system clock, used only for the result's timestamp.
std::uint64_t now_unix_ms() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(
        duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

// Whole seconds × 1000 plus nanoseconds / 1,000,000.
double elapsed_ms(Clock::time_point start) {
    const auto elapsed = Clock::now() - start;
    // A span that is zero or negative reads as 0 ms.
    if (elapsed <= Clock::duration::zero()) {
        return 0.0;
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
    // For example, 1.2345 s elapsed splits into 1 s (1000 ms) and 234,500,000 ns (234.5 ms),
    // giving 1234.5 ms.
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - seconds);
    return static_cast<double>(seconds.count()) * 1000.0 + static_cast<double>(nanoseconds.count()) / 1e6;
}

records::ProbeResult succeeded(records::ProbeResult result, double latency_ms) {
    result.success = true;
    result.latency_ms = latency_ms;
    return result;
}

records::ProbeResult failed(records::ProbeResult result, std::string error) {
    result.success = false;
    result.error = std::move(error);
    return result;
}

records::ProbeResult probe_tcp(records::ProbeResult result, const records::TargetConfig& target,
                               std::uint64_t timeout_ms) {
    // A target without a port is probed on 80.
    const std::uint16_t port = target.port.value_or(80);
    // Only the first resolved address is tried; a failed connect does not go on to the others.
    const auto addresses = platform::resolve_socket_addresses(target.address + ":" + std::to_string(port));
    if (!addresses || addresses->empty()) {
        return failed(std::move(result), "无法解析地址: " + target.address);
    }
    // The clock starts after resolution, so name lookup time is not counted as latency.
    const auto start = Clock::now();
    auto connection = platform::tcp_connect(addresses->front(), timeout_ms);
    if (!connection) {
        return failed(std::move(result), connection.error());
    }
    // Latency is read before closing, so the close is not timed.
    const double latency = elapsed_ms(start);
    connection->close();
    return succeeded(std::move(result), latency);
}

records::ProbeResult probe_icmp(records::ProbeResult result, const records::TargetConfig& target,
                                std::uint64_t timeout_ms) {
    auto handle = platform::IcmpEchoHandle::create();
    if (!handle) {
        return failed(std::move(result), icmp_failure);
    }
    // An IPv4 literal is used as it stands; any other text is resolved with port 0 to an IPv4
    // address, so only IPv4 is probed.
    std::optional<std::uint32_t> destination = platform::parse_ipv4_literal(target.address);
    if (!destination) {
        destination = platform::resolve_any_ipv4(target.address + ":0");
    }
    if (!destination) {
        // The handle is closed on every path before returning.
        handle->close();
        return failed(std::move(result), icmp_failure);
    }
    // The time-out is clamped to 32 bits, e.g. 5,000,000,000 ms becomes UINT32_MAX.
    const auto wait_ms = static_cast<std::uint32_t>(std::min<std::uint64_t>(timeout_ms, UINT32_MAX));
    const platform::IcmpSendResult sent = handle->send_echo(*destination, nullptr, wait_ms);
    handle->close();
    // Success needs at least one reply, a reply record and a success status; the latency is that
    // reply's round trip in milliseconds.
    if (sent.reply_count > 0 && sent.reply && sent.reply->status == platform::ip_success) {
        return succeeded(std::move(result), static_cast<double>(sent.reply->round_trip_ms));
    }
    return failed(std::move(result), icmp_failure);
}

records::ProbeResult probe_http(records::ProbeResult result, const records::TargetConfig& target,
                                std::uint64_t timeout_ms) {
    // Without its own URL, the target is probed over plain http at its address.
    const std::string url = target.url ? *target.url : "http://" + target.address;
    auto latency = http_probe(url, timeout_ms);
    if (!latency) {
        return failed(std::move(result), latency.error());
    }
    return succeeded(std::move(result), *latency);
}

}  // namespace

records::ProbeResult probe_target(const records::TargetConfig& target, std::uint64_t timeout_ms) {
    records::ProbeResult result;
    // The timestamp is set before the try block so that the fallbacks below can reuse it.
    result.timestamp = now_unix_ms();
    try {
        result.target_id = target.id;
        if (target.probe_type == "tcp") {
            return probe_tcp(std::move(result), target, timeout_ms);
        }
        if (target.probe_type == "icmp") {
            return probe_icmp(std::move(result), target, timeout_ms);
        }
        if (target.probe_type == "http") {
            return probe_http(std::move(result), target, timeout_ms);
        }
        // Any other type, such as "udp", fails at once without probing.
        return failed(std::move(result), "未知探测类型: " + target.probe_type);
    } catch (const std::exception& error) {
        // Only allocation can throw on these paths; the caller still gets its result.
        records::ProbeResult fallback;
        // A fresh result is built because `result` may already have been moved into a helper when
        // the exception escaped.
        fallback.timestamp = result.timestamp;
        fallback.target_id = target.id;
        fallback.error = error.what();
        return fallback;
    } catch (...) {
        records::ProbeResult fallback;
        fallback.timestamp = result.timestamp;
        fallback.target_id = target.id;
        // Exceptions not derived from std::exception get this generic text.
        fallback.error = "probe failed";
        return fallback;
    }
}

}  // namespace tavrune::monitor
