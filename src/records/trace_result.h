#pragma once

// The records of one route trace. Field order is the JSON key order.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavrune::records {

// One hop: the echo sent with time to live `ttl` and who answered it.
struct TraceHop {
    std::uint8_t ttl = 0;
    std::string address;               // dotted IPv4 text of the answering machine, "***" when none counted
    std::optional<double> latency_ms;  // the echo time the reply reports, whole milliseconds
    bool timeout = false;              // true when no reply counted

    bool operator==(const TraceHop&) const = default;
};

struct TraceResult {
    std::string target_id;
    std::string target_address;   // as configured, not the resolved address
    std::vector<TraceHop> hops;   // ttl 1, 2, ... without gaps
    std::uint64_t timestamp = 0;  // Unix milliseconds when the trace began

    bool operator==(const TraceResult&) const = default;
};

// Appends the compact JSON object of `result` to `out`.
void trace_result_to_json(const TraceResult& result, std::string& out);

}  // namespace tavrune::records
