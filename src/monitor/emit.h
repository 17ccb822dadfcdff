#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "monitor/event_name.h"
#include "monitor/event_payloads.h"
#include "monitor/event_sink.h"
#include "monitor/target_status.h"
#include "platform/result.h"

namespace tavrune::monitor {

// Sends one event: the name is checked first, then `write_payload(text)` writes the payload and
// the sink takes it. A name that breaks the rule fails before anything is written.
template <typename WritePayload>
Status emit_event(EventSink& sink, std::string_view name, WritePayload&& write_payload) {
    if (!is_valid_event_name(name)) {
        return fail("invalid event name: " + std::string(name));
    }
    std::string text;
    std::forward<WritePayload>(write_payload)(text);
    return sink.emit(name, std::move(text));
}

// "tavrune-target-status" and "tavrune-alert"; the caller drops a failure.
Status emit_target_status(EventSink& sink, const TargetStatus& status);
Status emit_alert(EventSink& sink, const AlertPayload& payload);

// "tavrune-probe"; a failure is dropped here.
void emit_probe_event(EventSink& sink, std::string_view target_id, bool success,
                      std::optional<double> latency_ms, std::uint64_t timestamp);

}  // namespace tavrune::monitor
