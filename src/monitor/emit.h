#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/result.h"
#include "records/emit_event.h"
#include "records/event_payloads.h"
#include "records/event_sink.h"
#include "records/target_status.h"

namespace tavrune::monitor {

// "tavrune-target-status" and "tavrune-alert"; the caller drops a failure.
platform::Status emit_target_status(records::EventSink& sink, const records::TargetStatus& status);
platform::Status emit_alert(records::EventSink& sink, const records::AlertPayload& payload);

// "tavrune-probe"; a failure is dropped here.
void emit_probe_event(records::EventSink& sink, std::string_view target_id, bool success,
                      std::optional<double> latency_ms, std::uint64_t timestamp);

}  // namespace tavrune::monitor
