#include "records/target_status.h"

#include "text/json_writer.h"

namespace tavrune::monitor {

void target_status_to_json(const TargetStatus& status, std::string& out) {
    out.push_back('{');
    json::write_key(out, "target_id", true);
    json::write_string(out, status.target_id);
    json::write_key(out, "address");
    json::write_string(out, status.address);
    json::write_key(out, "probe_type");
    json::write_string(out, status.probe_type);
    json::write_key(out, "online");
    json::write_bool(out, status.online);
    json::write_key(out, "last_latency_ms");
    json::write_optional_f64(out, status.last_latency_ms);
    json::write_key(out, "fail_count");
    json::write_u64(out, status.fail_count);
    json::write_key(out, "last_probe_ts");
    json::write_u64(out, status.last_probe_ts);
    json::write_key(out, "last_error");
    json::write_optional_string(out, status.last_error);
    out.push_back('}');
}

}  // namespace tavrune::monitor
