#include "records/event_record.h"

#include "text/json_writer.h"

namespace tavrune::storage {

void event_record_to_json(const EventRecord& record, std::string& out) {
    using namespace tavrune::json;
    out.push_back('{');
    write_key(out, "id", true);
    write_i64(out, record.id);
    write_key(out, "target_id");
    write_string(out, record.target_id);
    write_key(out, "event_type");
    write_string(out, record.event_type);
    write_key(out, "start_ts");
    write_u64(out, record.start_ts);
    write_key(out, "end_ts");
    write_optional_u64(out, record.end_ts);
    write_key(out, "duration_secs");
    write_optional_u64(out, record.duration_secs);
    write_key(out, "detail");
    write_optional_string(out, record.detail);
    out.push_back('}');
}

}  // namespace tavrune::storage
