#include "records/probe_result.h"

#include "records/record_writer.h"

namespace tavrune::monitor {

void probe_result_to_json(const ProbeResult& result, std::string& out) {
    config::detail::write_compact_json(out, result);
}

}  // namespace tavrune::monitor
