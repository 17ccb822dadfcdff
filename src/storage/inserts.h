#pragma once

#include <cstdint>
#include <string_view>

#include "records/probe_result.h"
#include "storage/db_state.h"

namespace tavrune::storage {

// Each writes one row in its own implicit transaction, with a statement prepared afresh. They
// report nothing: without a connection, or on any SQL failure, no row is written and the caller
// cannot tell. A timestamp above the signed 64-bit range writes no row.
void insert_probe_result(DbState& db, const records::ProbeResult& result);
void insert_event(DbState& db, std::string_view target_id, std::string_view event_type,
                  std::uint64_t start_ts, std::string_view detail);

}  // namespace tavrune::storage
