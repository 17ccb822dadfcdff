#include "records/event_payloads.h"

#include "text/json_writer.h"

namespace tavrune::monitor {

void alert_payload_to_json(const AlertPayload& payload, std::string& out) {
    using namespace tavrune::json;
    out.push_back('{');
    write_key(out, "target_id", true);
    write_string(out, payload.target_id);
    write_key(out, "target_address");
    write_string(out, payload.target_address);
    write_key(out, "event_type");
    write_string(out, payload.event_type);
    write_key(out, "latency_ms");
    write_optional_f64(out, payload.latency_ms);
    write_key(out, "timestamp");
    write_u64(out, payload.timestamp);
    write_key(out, "message");
    write_string(out, payload.message);
    out.push_back('}');
}

void probe_event_payload_to_json(const ProbeEventPayload& payload, std::string& out) {
    using namespace tavrune::json;
    out.push_back('{');
    write_key(out, "latency_ms", true);
    write_optional_f64(out, payload.latency_ms);  // a value that is not finite is written as null
    write_key(out, "success");
    write_bool(out, payload.success);
    write_key(out, "target_id");
    write_string(out, payload.target_id);
    write_key(out, "timestamp");
    write_u64(out, payload.timestamp);
    out.push_back('}');
}

}  // namespace tavrune::monitor
