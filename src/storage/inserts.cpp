/*
 * Writes probe results and event rows to SQLite. Each public function hands a statement text and a
 * binding lambda to insert_row. insert_row holds the connection mutex, prepares the statement
 * afresh, binds it and steps it, and the handle finalises the statement on return. Binding stops
 * at the first parameter that fails, so a partly bound statement is never stepped.
 */
#include "storage/inserts.h"

#include <sqlite3.h>

#include <limits>

namespace tavrune::storage {

namespace {

constexpr std::string_view insert_probe_sql =
    "INSERT INTO probe_results (target_id, success, latency_ms, timestamp, error) VALUES (?, ?, ?, ?, ?)";
constexpr std::string_view insert_event_sql =
    "INSERT INTO events (target_id, event_type, start_ts, end_ts, duration_secs, detail) VALUES (?, ?, ?, ?, "
    "?, ?)";

// A prepare failure leaves raw null, so the returned handle is empty and insert_row stops before
// binding.
StatementHandle prepare_fresh(sqlite3* db, std::string_view sql) {
    sqlite3_stmt* raw = nullptr;
    sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
    return StatementHandle(raw);
}

bool bind_text(sqlite3_stmt* statement, int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, because the viewed storage need not live until
    // the statement is stepped.
    return sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) ==
           SQLITE_OK;
}

// Unix milliseconds are stored as signed 64-bit integers; a larger value cannot be stored.
bool bind_timestamp(sqlite3_stmt* statement, int index, std::uint64_t value) {
    // For example, 2^63 is one above the signed maximum, so it is refused rather than stored as a
    // negative number.
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return false;
    }
    return sqlite3_bind_int64(statement, index, static_cast<sqlite3_int64>(value)) == SQLITE_OK;
}

// Runs one INSERT on the connection under the lock: prepared afresh, bound by `bind`, stepped to
// its end and released. Every failure is dropped.
template <typename Bind>
void insert_row(DbState& db, std::string_view sql, Bind&& bind) {
    std::lock_guard lock(db.mutex);
    if (!db.connection) {
        return;
    }
    const StatementHandle statement = prepare_fresh(db.connection->handle(), sql);
    if (!statement || !bind(statement.get())) {
        return;
    }
    // Stepping stops at the first result other than SQLITE_ROW, and an INSERT yields no rows.
    while (sqlite3_step(statement.get()) == SQLITE_ROW) {
    }
}

}  // namespace

void insert_probe_result(DbState& db, const records::ProbeResult& result) {
    insert_row(db, insert_probe_sql, [&](sqlite3_stmt* s) {
        // An absent latency or error binds SQL NULL in its place.
        return bind_text(s, 1, result.target_id) &&
               sqlite3_bind_int(s, 2, result.success ? 1 : 0) == SQLITE_OK &&
               (result.latency_ms ? sqlite3_bind_double(s, 3, *result.latency_ms)
                                  : sqlite3_bind_null(s, 3)) == SQLITE_OK &&
               bind_timestamp(s, 4, result.timestamp) &&
               (result.error ? bind_text(s, 5, *result.error) : sqlite3_bind_null(s, 5) == SQLITE_OK);
    });
}

void insert_event(DbState& db, std::string_view target_id, std::string_view event_type,
                  std::uint64_t start_ts, std::string_view detail) {
    insert_row(db, insert_event_sql, [&](sqlite3_stmt* s) {
        // end_ts and duration_secs are bound NULL, so the event row is written with only its start
        // time set.
        return bind_text(s, 1, target_id) && bind_text(s, 2, event_type) && bind_timestamp(s, 3, start_ts) &&
               sqlite3_bind_null(s, 4) == SQLITE_OK && sqlite3_bind_null(s, 5) == SQLITE_OK &&
               bind_text(s, 6, detail);
    });
}

}  // namespace tavrune::storage
