#include "trace/trace_event.h"

#include "records/emit_event.h"
#include "records/event_names.h"

namespace tavrune::trace {

void emit_trace_result(monitor::EventSink& sink, const TraceResult& result) {
    (void)monitor::emit_event(sink, monitor::trace_event_name,
                              [&result](std::string& out) { trace_result_to_json(result, out); });
}

}  // namespace tavrune::trace
