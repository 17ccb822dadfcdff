#include "records/probe_result.h"

#include "text/json_writer.h"

namespace tavrune::monitor {

void probe_result_to_json(const ProbeResult& result, std::string& out) {
    out.push_back('{');
    json::write_key(out, "target_id", true);
    json::write_string(out, result.target_id);
    json::write_key(out, "success");
    json::write_bool(out, result.success);
    json::write_key(out, "latency_ms");
    json::write_optional_f64(out, result.latency_ms);
    json::write_key(out, "timestamp");
    json::write_u64(out, result.timestamp);
    json::write_key(out, "error");
    json::write_optional_string(out, result.error);
    out.push_back('}');
}

}  // namespace tavrune::monitor
