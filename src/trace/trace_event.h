#pragma once

#include "records/event_sink.h"
#include "records/trace_result.h"

namespace tavrune::trace {

// Sends `result` as the event "tavrune-trace"; a failed send is dropped here.
void emit_trace_result(records::EventSink& sink, const records::TraceResult& result);

}  // namespace tavrune::trace
