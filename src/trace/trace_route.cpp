/*
 * Builds one TraceResult by sending a single ICMP echo per hop with the time to live rising from
 * 1. Each hop opens and closes its own echo handle. The stop address is worked out once, before
 * the first hop, and the timestamp is taken when the trace begins.
 */
#include "trace/trace_route.h"

#include <chrono>
#include <optional>
#include <string>

#include "platform/icmp_echo.h"
#include "platform/resolve.h"

namespace tavrune::trace {

namespace {

// Address text of a hop that got no counted reply; such a hop keeps timeout set to true.
constexpr const char* no_answer_address = "***";

std::uint64_t now_unix_ms() {
    using namespace std::chrono;
    // Wall-clock milliseconds since the Unix epoch, taken once when the trace begins.
    return static_cast<std::uint64_t>(
        duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

// "host:0" through the system resolver; only the first result counts, and only when IPv4.
std::optional<std::uint32_t> resolve_first_ipv4(const std::string& host) {
    return platform::resolve_first_ipv4(host + ":0");
}

bool counts_as_answer(const platform::IcmpSendResult& sent) {
    // A reply whose status is ip_bad_req or ip_bad_route counts as no answer, like a missing
    // reply.
    return sent.reply_count > 0 && sent.reply && sent.reply->status != platform::ip_bad_req &&
           sent.reply->status != platform::ip_bad_route;
}

records::TraceHop trace_one_hop(const records::TargetConfig& target,
                                const std::optional<std::uint32_t>& literal, std::uint8_t ttl) {
    // A hop starts out as a timeout and is returned that way when no echo handle can be created.
    records::TraceHop hop{ttl, no_answer_address, std::nullopt, true};
    auto handle = platform::IcmpEchoHandle::create();
    if (!handle) {
        return hop;
    }
    // A host name is resolved again for every hop; when that fails, the echo is sent to address 0.
    const std::uint32_t destination = literal ? *literal : resolve_first_ipv4(target.address).value_or(0);
    const platform::IcmpEchoOptions options{ttl, 0};
    const auto sent = handle->send_echo(destination, &options, trace_hop_timeout_ms);
    handle->close();
    if (counts_as_answer(sent)) {
        hop.address = platform::ipv4_text(sent.reply->address);
        hop.latency_ms = static_cast<double>(sent.reply->round_trip_ms);
        hop.timeout = false;
    }
    return hop;
}

}  // namespace

records::TraceResult trace_route(const records::TargetConfig& target, std::uint8_t max_hops) {
    records::TraceResult result{target.id, target.address, {}, now_unix_ms()};

    const auto literal = platform::parse_ipv4_literal(target.address);
    std::optional<std::string> target_text;
    // Formatting the address with ipv4_text gives the same text form as a hop's reply address, so
    // the comparison below can match.
    if (literal) {
        target_text = platform::ipv4_text(*literal);
    } else if (const auto resolved = resolve_first_ipv4(target.address)) {
        target_text = platform::ipv4_text(*resolved);
    }
    // Without a resolved address only the configured text itself can match.
    const std::string& stop_address = target_text ? *target_text : target.address;

    // An unsigned counter lets max_hops 255 end the loop; a uint8_t counter would wrap to 0 and
    // never stop. A max_hops of 0 gives a result with no hops.
    for (unsigned ttl = 1; ttl <= max_hops; ++ttl) {
        records::TraceHop hop = trace_one_hop(target, literal, static_cast<std::uint8_t>(ttl));
        // Only an answered hop whose address equals the stop address ends the trace early.
        const bool reached = !hop.timeout && hop.address == stop_address;
        result.hops.push_back(std::move(hop));
        if (reached) {
            break;
        }
    }
    return result;
}

}  // namespace tavrune::trace
