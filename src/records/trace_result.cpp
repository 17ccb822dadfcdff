/*
 * Appends a trace result to `out` as one compact JSON object, through the shared record writer.
 */
#include "records/trace_result.h"

#include "records/record_writer.h"

namespace tavrune::records {

void trace_result_to_json(const TraceResult& result, std::string& out) {
    detail::write_compact_json(out, result);
}

}  // namespace tavrune::records
