/*
 * Converts the current row of a stepped SQLite statement into a probe result or an event record. A
 * column is accepted only when its storage class is the expected one. The helpers return nullopt
 * for a wrong class or invalid UTF-8. The nullable variants wrap the value in a second optional,
 * so NULL converts to an empty value while a wrong class still fails. probe_row_to_result only
 * reports that the row failed, whereas event_row_to_record names the first column that did not
 * convert.
 */
#include "storage/row_mapping.h"

#include <sqlite3.h>

#include <limits>
#include <string>

#include "text/utf8.h"

namespace tavrune::storage {

using platform::fail;
using platform::Result;

namespace {

// The storage class must be read before any column_* conversion changes the value.

std::optional<std::string> text_column(sqlite3_stmt* row, int column) {
    // Only TEXT is accepted: an INTEGER or BLOB column is refused rather than converted to text by
    // SQLite.
    if (sqlite3_column_type(row, column) != SQLITE_TEXT) {
        return std::nullopt;
    }
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(row, column));
    const auto size = static_cast<std::size_t>(sqlite3_column_bytes(row, column));
    // A null pointer from sqlite3_column_text is read as an empty string and never dereferenced.
    std::string text(bytes ? bytes : "", bytes ? size : 0);
    if (!text::is_valid_utf8(text)) {
        return std::nullopt;
    }
    return text;
}

// A NULL column is a present-but-empty value: the outer optional tells whether it converted.
std::optional<std::optional<std::string>> optional_text_column(sqlite3_stmt* row, int column) {
    if (sqlite3_column_type(row, column) == SQLITE_NULL) {
        return std::optional<std::string>{};
    }
    auto text = text_column(row, column);
    if (!text) {
        return std::nullopt;
    }
    return std::optional<std::string>(std::move(*text));
}

std::optional<std::int64_t> integer_column(sqlite3_stmt* row, int column) {
    if (sqlite3_column_type(row, column) != SQLITE_INTEGER) {
        return std::nullopt;
    }
    return sqlite3_column_int64(row, column);
}

std::optional<std::optional<std::uint64_t>> optional_unsigned_column(sqlite3_stmt* row, int column) {
    if (sqlite3_column_type(row, column) == SQLITE_NULL) {
        return std::optional<std::uint64_t>{};
    }
    const auto value = integer_column(row, column);
    if (!value) {
        return std::nullopt;
    }
    return std::optional<std::uint64_t>(static_cast<std::uint64_t>(*value));
}

}  // namespace

std::optional<records::ProbeResult> probe_row_to_result(sqlite3_stmt* row) {
    records::ProbeResult result;
    auto target_id = text_column(row, 0);
    const auto success = integer_column(row, 1);
    const auto timestamp = integer_column(row, 3);
    auto error = optional_text_column(row, 4);
    if (!target_id || !success || !timestamp || !error) {
        return std::nullopt;
    }
    // For example, a stored success of 2 passes and maps to true, while 4294967296 is outside the
    // range and refuses the whole row.
    if (*success < std::numeric_limits<std::int32_t>::min() ||
        *success > std::numeric_limits<std::int32_t>::max()) {
        return std::nullopt;
    }
    // Either numeric storage class is accepted, so a stored integer 12 becomes 12.0. NULL leaves
    // latency_ms empty, and TEXT or BLOB refuses the row.
    switch (sqlite3_column_type(row, 2)) {
        case SQLITE_NULL:
            break;
        case SQLITE_INTEGER:
            result.latency_ms = static_cast<double>(sqlite3_column_int64(row, 2));
            break;
        case SQLITE_FLOAT:
            result.latency_ms = sqlite3_column_double(row, 2);
            break;
        default:
            return std::nullopt;
    }
    result.target_id = std::move(*target_id);
    result.success = *success != 0;
    // The signed value is cast back to unsigned, so a timestamp bound by bind_timestamp comes back
    // unchanged.
    result.timestamp = static_cast<std::uint64_t>(*timestamp);
    result.error = std::move(*error);
    return result;
}

Result<records::EventRecord> event_row_to_record(sqlite3_stmt* row) {
    records::EventRecord record;
    // Columns are checked in order, and the first that fails returns its error. A row with several
    // bad columns therefore reports only the lowest-numbered one.
    const auto id = integer_column(row, 0);
    if (!id) {
        return fail(std::string("column id: not an integer"));
    }
    auto target_id = text_column(row, 1);
    if (!target_id) {
        return fail(std::string("column target_id: not UTF-8 text"));
    }
    auto event_type = text_column(row, 2);
    if (!event_type) {
        return fail(std::string("column event_type: not UTF-8 text"));
    }
    const auto start_ts = integer_column(row, 3);
    if (!start_ts) {
        return fail(std::string("column start_ts: not an integer"));
    }
    // NULL converts to an empty optional. Only a value that is neither NULL nor an integer fails.
    const auto end_ts = optional_unsigned_column(row, 4);
    if (!end_ts) {
        return fail(std::string("column end_ts: neither null nor an integer"));
    }
    const auto duration_secs = optional_unsigned_column(row, 5);
    if (!duration_secs) {
        return fail(std::string("column duration_secs: neither null nor an integer"));
    }
    auto detail = optional_text_column(row, 6);
    if (!detail) {
        return fail(std::string("column detail: neither null nor UTF-8 text"));
    }
    record.id = *id;
    record.target_id = std::move(*target_id);
    record.event_type = std::move(*event_type);
    record.start_ts = static_cast<std::uint64_t>(*start_ts);
    record.end_ts = *end_ts;
    record.duration_secs = *duration_secs;
    record.detail = std::move(*detail);
    return record;
}

}  // namespace tavrune::storage
