/*
 * Opens the process's SQLite file and creates its schema. open_database checks the path, opens the
 * file, and sets extended result codes and a busy time-out. It then wraps the handle in a
 * Connection and runs apply_schema, ignoring the result. apply_schema walks the multi-statement
 * schema text with prepare's tail pointer, preparing and stepping one statement at a time.
 */
#include "storage/database.h"

#include <sqlite3.h>

#include "text/utf8.h"

namespace tavrune::storage {

const std::string_view schema_sql = R"sql(
CREATE TABLE IF NOT EXISTS probe_results (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    target_id TEXT NOT NULL,
    success INTEGER NOT NULL,
    latency_ms REAL,
    timestamp INTEGER NOT NULL,
    error TEXT
);
CREATE INDEX IF NOT EXISTS idx_probe_target_ts ON probe_results(target_id, timestamp);
CREATE TABLE IF NOT EXISTS probe_hourly (
    target_id TEXT NOT NULL,
    hour_ts INTEGER NOT NULL,
    success_count INTEGER NOT NULL DEFAULT 0,
    fail_count INTEGER NOT NULL DEFAULT 0,
    avg_latency REAL,
    max_latency REAL,
    min_latency REAL,
    PRIMARY KEY (target_id, hour_ts)
);
CREATE TABLE IF NOT EXISTS events (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    target_id TEXT NOT NULL,
    event_type TEXT NOT NULL,
    start_ts INTEGER NOT NULL,
    end_ts INTEGER,
    duration_secs INTEGER,
    detail TEXT
);
CREATE INDEX IF NOT EXISTS idx_events_target ON events(target_id, start_ts);
)sql";

namespace {

// Because SQLite's own mutex is left out, callers serialise every use through DbState's mutex.
constexpr int open_flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
// A locked database is retried for up to 5000 ms before a call fails with a busy code.
constexpr int busy_timeout_ms = 5000;

}  // namespace

platform::Status apply_schema(Connection& connection) {
    sqlite3* db = connection.handle();
    const char* rest = schema_sql.data();
    const char* const end = schema_sql.data() + schema_sql.size();
    while (rest < end) {
        sqlite3_stmt* raw = nullptr;
        const char* tail = nullptr;
        // Prepare reads only the first statement of the remaining text and sets the tail just past
        // it, so each pass starts at the next statement.
        const int code = sqlite3_prepare_v2(db, rest, static_cast<int>(end - rest), &raw, &tail);
        StatementHandle statement(raw);
        if (code != SQLITE_OK) {
            return platform::fail("schema statement failed to prepare: " + last_error_text(db));
        }
        rest = tail;
        if (!statement) {
            // The newline after the last semicolon reaches this branch, and the loop ends once
            // rest equals end.
            continue;  // only blanks or comments were left
        }
        int step = SQLITE_ROW;
        // CREATE statements return no rows, but any statement that did would be stepped through
        // until done.
        while (step == SQLITE_ROW) {
            step = sqlite3_step(statement.get());
        }
        if (step != SQLITE_DONE) {
            return platform::fail("schema statement failed: " + last_error_text(db));
        }
    }
    return {};
}

platform::Result<Connection> open_database(const std::filesystem::path& path) {
    const std::string& name = path.native();
    // A NUL would cut the name short at c_str, and SQLite takes the file name as UTF-8.
    if (name.find('\0') != std::string::npos || !text::is_valid_utf8(name)) {
        return platform::fail("database path is not valid UTF-8 or holds a NUL: " + name);
    }
    sqlite3* raw = nullptr;
    const int code = sqlite3_open_v2(name.c_str(), &raw, open_flags, nullptr);
    // SQLite can return a handle even when the open fails. Owning it before the code is checked
    // closes it on every early return. A null handle means memory ran out.
    ConnectionHandle handle(raw);
    if (code != SQLITE_OK) {
        std::string text = raw ? last_error_text(raw) : std::string("out of memory");
        return platform::fail("cannot open database " + name + ": " + text);
    }
    // API calls then return extended codes such as SQLITE_IOERR_READ rather than only the primary
    // code.
    sqlite3_extended_result_codes(handle.get(), 1);
    if (sqlite3_busy_timeout(handle.get(), busy_timeout_ms) != SQLITE_OK) {
        return platform::fail("cannot set the busy time-out on " + name + ": " +
                              last_error_text(handle.get()));
    }
    Connection connection(std::move(handle));
    // A failing schema statement leaves what the batch created; later statements that need
    // the rest fail on their own.
    (void)apply_schema(connection);
    return connection;
}

}  // namespace tavrune::storage
