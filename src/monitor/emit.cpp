/*
 * Writes each event payload as JSON through records::emit_event, passing the event name and a
 * lambda that fills the output string. Target status and alert return the sink's status to the
 * caller; the probe event builds its payload from loose values and discards the status.
 */
#include "monitor/emit.h"

#include "records/event_names.h"

namespace tavrune::monitor {

platform::Status emit_target_status(records::EventSink& sink, const records::TargetStatus& status) {
    return records::emit_event(sink, records::target_status_event_name,
                               [&status](std::string& out) { records::target_status_to_json(status, out); });
}

platform::Status emit_alert(records::EventSink& sink, const records::AlertPayload& payload) {
    return records::emit_event(sink, records::alert_event_name, [&payload](std::string& out) {
        records::alert_payload_to_json(payload, out);
    });
}

void emit_probe_event(records::EventSink& sink, std::string_view target_id, bool success,
                      std::optional<double> latency_ms, std::uint64_t timestamp) {
    // The target id is copied into a string the payload owns.
    const records::ProbeEventPayload payload{latency_ms, success, std::string(target_id), timestamp};
    (void)records::emit_event(sink, records::probe_event_name, [&payload](std::string& out) {
        records::probe_event_payload_to_json(payload, out);
    });
}

}  // namespace tavrune::monitor
