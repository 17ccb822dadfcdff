#pragma once

#include <optional>

#include "platform/result.h"
#include "records/event_record.h"
#include "records/probe_result.h"
#include "storage/sqlite_handle.h"

namespace tavrune::storage {

// Map the current row of a stepped statement by the storage class of each column.

// Columns target_id, success, latency_ms, timestamp, error; nullopt for a row that does not
// convert (another storage class, invalid UTF-8, a success outside the signed 32-bit range).
std::optional<records::ProbeResult> probe_row_to_result(sqlite3_stmt* row);

// Columns id, target_id, event_type, start_ts, end_ts, duration_secs, detail; an error naming
// the column for a row that does not convert.
platform::Result<records::EventRecord> event_row_to_record(sqlite3_stmt* row);

}  // namespace tavrune::storage
