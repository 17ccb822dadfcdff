/*
 * Reads probe results and events back from the shared connection, newest first. Each query takes
 * DbState's lock, gets its statement from the connection's cache, binds the target and the limit,
 * and collects rows through the row mappers. The lock is declared before the statement, so the
 * statement is reset and returned to the cache before the lock is released.
 */
#include "storage/history.h"

#include <sqlite3.h>

#include "storage/row_mapping.h"

namespace tavrune::storage {

namespace {

constexpr std::string_view probe_results_sql =
    "SELECT target_id, success, latency_ms, timestamp, error FROM probe_results WHERE target_id = ? "
    "ORDER BY timestamp DESC LIMIT ?";
constexpr std::string_view events_of_target_sql =
    "SELECT id, target_id, event_type, start_ts, end_ts, duration_secs, detail FROM events WHERE target_id = "
    "? "
    "ORDER BY start_ts DESC LIMIT ?";
constexpr std::string_view events_of_all_sql =
    "SELECT id, target_id, event_type, start_ts, end_ts, duration_secs, detail FROM events "
    "ORDER BY start_ts DESC LIMIT ?";

bool bind_text(sqlite3_stmt* statement, int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so the view need not outlive the bind.
    return sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) ==
           SQLITE_OK;
}

// Steps through the rows, mapping each with `map_row` (which yields an empty value for a row to
// leave out); a failing step ends the list with what was read.
template <typename T, typename MapRow>
void collect_rows(sqlite3_stmt* statement, std::vector<T>& rows, MapRow map_row) {
    while (sqlite3_step(statement) == SQLITE_ROW) {
        auto row = map_row(statement);
        if (row) {
            rows.push_back(std::move(*row));
        }
    }
}

}  // namespace

std::vector<records::ProbeResult> query_probe_results(DbState& db, std::string_view target_id,
                                                      std::uint32_t limit) {
    std::vector<records::ProbeResult> rows;
    std::lock_guard lock(db.mutex);
    if (!db.connection) {
        return rows;
    }
    auto statement = db.connection->cached(probe_results_sql);
    if (!statement) {
        return rows;
    }
    sqlite3_stmt* s = statement->get();
    // The 32-bit limit is bound as a 64-bit integer; a limit of 0 yields no rows.
    if (!bind_text(s, 1, target_id) || sqlite3_bind_int64(s, 2, limit) != SQLITE_OK) {
        return rows;
    }
    collect_rows(s, rows, probe_row_to_result);
    return rows;
}

std::vector<records::EventRecord> query_events(DbState& db, std::optional<std::string_view> target_id,
                                               std::uint32_t limit) {
    std::vector<records::EventRecord> rows;
    std::lock_guard lock(db.mutex);
    if (!db.connection) {
        return rows;
    }
    // There are two SQL texts because the target condition is left out rather than bound. Each
    // text is cached under its own key.
    auto statement = db.connection->cached(target_id ? events_of_target_sql : events_of_all_sql);
    if (!statement) {
        return rows;
    }
    sqlite3_stmt* s = statement->get();
    // With a target, the target binds at index 1 and the limit at 2; without one, the limit binds
    // at 1.
    int next = 1;
    if (target_id && !bind_text(s, next++, *target_id)) {
        return rows;
    }
    if (sqlite3_bind_int64(s, next, limit) != SQLITE_OK) {
        return rows;
    }
    // Converts the event mapper's result to the optional that collect_rows expects, so a row that
    // fails to map is skipped.
    collect_rows(s, rows, [](sqlite3_stmt* row) -> std::optional<records::EventRecord> {
        auto record = event_row_to_record(row);
        if (!record) {
            return std::nullopt;
        }
        return std::move(record).value();
    });
    return rows;
}

}  // namespace tavrune::storage
