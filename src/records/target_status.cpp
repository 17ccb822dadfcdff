/*
 * Appends a target status to `out` as one compact JSON object, through the shared record writer.
 */
#include "records/target_status.h"

#include "records/record_writer.h"

namespace tavrune::records {

void target_status_to_json(const TargetStatus& status, std::string& out) {
    detail::write_compact_json(out, status);
}

}  // namespace tavrune::records
