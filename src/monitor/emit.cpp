#include "monitor/emit.h"

#include "records/event_names.h"

namespace tavrune::monitor {

Status emit_target_status(EventSink& sink, const TargetStatus& status) {
    return emit_event(sink, target_status_event_name,
                      [&status](std::string& out) { target_status_to_json(status, out); });
}

Status emit_alert(EventSink& sink, const AlertPayload& payload) {
    return emit_event(sink, alert_event_name,
                      [&payload](std::string& out) { alert_payload_to_json(payload, out); });
}

void emit_probe_event(EventSink& sink, std::string_view target_id, bool success,
                      std::optional<double> latency_ms, std::uint64_t timestamp) {
    const ProbeEventPayload payload{latency_ms, success, std::string(target_id), timestamp};
    (void)emit_event(sink, probe_event_name,
                     [&payload](std::string& out) { probe_event_payload_to_json(payload, out); });
}

}  // namespace tavrune::monitor
