/*
 * Serialises a trace result with records::trace_result_to_json and hands the text to
 * records::emit_event under records::trace_event_name; the returned status is discarded.
 */
#include "trace/trace_event.h"

#include "records/emit_event.h"
#include "records/event_names.h"

namespace tavrune::trace {

void emit_trace_result(records::EventSink& sink, const records::TraceResult& result) {
    (void)records::emit_event(sink, records::trace_event_name,
                              [&result](std::string& out) { records::trace_result_to_json(result, out); });
}

}  // namespace tavrune::trace
