#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "records/event_record.h"
#include "records/probe_result.h"
#include "storage/db_state.h"

namespace tavrune::storage {

// The history reads, newest first. Each holds the DbState lock from preparing its statement
// (taken from the connection's cache) until the last row is read. No connection, or a failure to
// prepare, bind or run, gives an empty list; rows that do not map are left out; a failure while
// stepping ends the list with the rows read so far.
std::vector<records::ProbeResult> query_probe_results(DbState& db, std::string_view target_id,
                                                      std::uint32_t limit);

// Without `target_id`, the events of every target.
std::vector<records::EventRecord> query_events(DbState& db, std::optional<std::string_view> target_id,
                                               std::uint32_t limit);

}  // namespace tavrune::storage
