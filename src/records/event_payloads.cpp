#include "records/event_payloads.h"

#include "records/record_writer.h"

namespace tavrune::records {

void alert_payload_to_json(const AlertPayload& payload, std::string& out) {
    detail::write_compact_json(out, payload);
}

void probe_event_payload_to_json(const ProbeEventPayload& payload, std::string& out) {
    // A latency that is not finite is written as null.
    detail::write_compact_json(out, payload);
}

}  // namespace tavrune::records
