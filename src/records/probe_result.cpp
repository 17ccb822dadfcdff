/*
 * Appends ProbeResult as compact JSON, keys in the order of its field table.
 */
#include "records/probe_result.h"

#include "records/record_writer.h"

namespace tavrune::records {

void probe_result_to_json(const ProbeResult& result, std::string& out) {
    detail::write_compact_json(out, result);
}

}  // namespace tavrune::records
