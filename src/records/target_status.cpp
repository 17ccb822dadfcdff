#include "records/target_status.h"

#include "records/record_writer.h"

namespace tavrune::monitor {

void target_status_to_json(const TargetStatus& status, std::string& out) {
    config::detail::write_compact_json(out, status);
}

}  // namespace tavrune::monitor
