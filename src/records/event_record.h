#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tavrune::records {

// One row of the table `events`: a down or up transition.
struct EventRecord {
    std::int64_t id = 0;
    std::string target_id;
    std::string event_type;  // "down" or "up"
    std::uint64_t start_ts = 0;
    std::optional<std::uint64_t> end_ts;
    std::optional<std::uint64_t> duration_secs;
    std::optional<std::string> detail;

    bool operator==(const EventRecord&) const = default;
};

// Appends the compact JSON object of `record` to `out`, keys in field order.
void event_record_to_json(const EventRecord& record, std::string& out);

}  // namespace tavrune::records
