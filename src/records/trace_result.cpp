#include "records/trace_result.h"

#include "records/record_writer.h"

namespace tavrune::trace {

void trace_result_to_json(const TraceResult& result, std::string& out) {
    config::detail::write_compact_json(out, result);
}

}  // namespace tavrune::trace
