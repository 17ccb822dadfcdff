#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tavrune::records {

// The result of one probe. `latency_ms` is present exactly when `success` is true, `error`
// exactly when it is false.
struct ProbeResult {
    std::string target_id;
    bool success = false;
    std::optional<double> latency_ms;
    std::uint64_t timestamp = 0;  // Unix milliseconds, taken when the probe began
    std::optional<std::string> error;

    bool operator==(const ProbeResult&) const = default;
};

// Appends the compact JSON object of `result` to `out`.
void probe_result_to_json(const ProbeResult& result, std::string& out);

}  // namespace tavrune::records
