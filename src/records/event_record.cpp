/*
 * Appends EventRecord as compact JSON through the shared field-table writer.
 */
#include "records/event_record.h"

#include "records/record_writer.h"

namespace tavrune::records {

void event_record_to_json(const EventRecord& record, std::string& out) {
    detail::write_compact_json(out, record);
}

}  // namespace tavrune::records
