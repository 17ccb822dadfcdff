#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tavrune::records {

// The live state of one target during a monitoring run.
struct TargetStatus {
    std::string target_id;
    std::string address;
    std::string probe_type;
    bool online = true;
    std::optional<double> last_latency_ms;
    std::uint32_t fail_count = 0;
    std::uint64_t last_probe_ts = 0;
    std::optional<std::string> last_error;

    bool operator==(const TargetStatus&) const = default;
};

// Appends the compact JSON object of `status` to `out`.
void target_status_to_json(const TargetStatus& status, std::string& out);

}  // namespace tavrune::records
