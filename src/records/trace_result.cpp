#include "records/trace_result.h"

#include "text/json_writer.h"

namespace tavrune::trace {

namespace {

void trace_hop_to_json(const TraceHop& hop, std::string& out) {
    out += '{';
    json::write_key(out, "ttl", true);
    json::write_u64(out, hop.ttl);
    json::write_key(out, "address");
    json::write_string(out, hop.address);
    json::write_key(out, "latency_ms");
    json::write_optional_f64(out, hop.latency_ms);
    json::write_key(out, "timeout");
    json::write_bool(out, hop.timeout);
    out += '}';
}

}  // namespace

void trace_result_to_json(const TraceResult& result, std::string& out) {
    out += '{';
    json::write_key(out, "target_id", true);
    json::write_string(out, result.target_id);
    json::write_key(out, "target_address");
    json::write_string(out, result.target_address);
    json::write_key(out, "hops");
    out += '[';
    for (std::size_t i = 0; i < result.hops.size(); ++i) {
        if (i != 0) {
            out += ',';
        }
        trace_hop_to_json(result.hops[i], out);
    }
    out += ']';
    json::write_key(out, "timestamp");
    json::write_u64(out, result.timestamp);
    out += '}';
}

}  // namespace tavrune::trace
