#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tavrune::records {

// The payload of "tavrune-alert": one down or up transition. Field order is the JSON key order.
struct AlertPayload {
    std::string target_id;
    std::string target_address;
    std::string event_type;  // "down" or "up"
    std::optional<double> latency_ms;
    std::uint64_t timestamp = 0;
    std::string message;

    bool operator==(const AlertPayload&) const = default;
};

// The payload of "tavrune-probe". It goes out as a generic JSON object, so its keys are sorted;
// the fields are declared in that order.
struct ProbeEventPayload {
    std::optional<double> latency_ms;  // null unless present and finite
    bool success = false;
    std::string target_id;
    std::uint64_t timestamp = 0;

    bool operator==(const ProbeEventPayload&) const = default;
};

void alert_payload_to_json(const AlertPayload& payload, std::string& out);
void probe_event_payload_to_json(const ProbeEventPayload& payload, std::string& out);

}  // namespace tavrune::records
