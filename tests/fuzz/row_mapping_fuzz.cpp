// The row mappers over storage classes the input chooses. Each input is a few rows of seven
// values, each value NULL, INTEGER, REAL, TEXT (any bytes) or BLOB. The rows go into a table
// without column affinity, where the mappers see exactly the chosen classes, and into the real
// tables, whose affinities convert some values, read there by the history queries. Either way a
// row maps exactly when its classes and texts are ones the mapping accepts, and then to the
// values stored.

#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "fuzz_check.h"
#include "storage/database.h"
#include "storage/db_state.h"
#include "storage/history.h"
#include "storage/row_mapping.h"
#include "storage/sqlite_handle.h"
#include "text/utf8.h"

namespace fs = std::filesystem;
using namespace tavrune;

namespace {

// Seven is the width of the event row; the probe mapper reads only the first five of the same
// cells.
constexpr int columns = 7;
// Caps each input at eight rows, so each real table holds at most eight rows per input.
constexpr std::size_t max_rows = 8;

// One stored value: `type` is a SQLite storage class, and only the field that class uses is
// meaningful (`bytes` for TEXT and BLOB).
struct Cell {
    int type = SQLITE_NULL;
    std::int64_t integer = 0;
    double real = 0;
    std::string bytes;
};
using Row = std::vector<Cell>;

// Takes bytes off the front of the input; zeros once it is used up.
class Input {
public:
    // Keeps only a pointer into the fuzzer's buffer, so the data must outlive the reader.
    Input(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    bool empty() const { return m_size == 0; }
    std::uint8_t byte() {
        if (m_size == 0) {
            return 0;
        }
        --m_size;
        return *m_data++;
    }
    // Returns fewer bytes than asked when the input runs short: asking for 10 with 3 left gives
    // those 3 and leaves the input empty.
    std::string bytes(std::size_t count) {
        count = std::min(count, m_size);
        std::string taken(reinterpret_cast<const char*>(m_data), count);
        m_data += count;
        m_size -= count;
        return taken;
    }
    // Reads big-endian: `word(2)` over bytes 0x01 0x02 gives 0x0102. Bytes past the end read as
    // zero, so a short input still yields a value.
    std::uint64_t word(int length) {
        std::uint64_t value = 0;
        for (int i = 0; i < length; ++i) {
            value = (value << 8) | byte();
        }
        return value;
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
};

// The choice byte picks the class by `choice % 5`: 0 NULL, 1 INTEGER, 2 REAL, 3 TEXT, anything
// else BLOB. For choice 131, 131 % 5 is 1 and (131 / 5) % 8 is 2, so the width is 3. Its top bit
// is set, so bytes 00 00 05 read as 5 and are inverted to -6.
Cell next_cell(Input& in) {
    Cell cell;
    const std::uint8_t choice = in.byte();
    switch (choice % 5) {
        case 0:
            break;
        case 1: {
            // Small widths make values near the 32-bit edges likely; a sign bit makes negatives.
            const int width = 1 + (choice / 5) % 8;
            std::uint64_t value = in.word(width);
            // A full eight-byte word already covers every 64-bit pattern, so it is never inverted.
            if (width < 8 && (choice & 0x80) != 0) {
                value = ~value;
            }
            cell.type = SQLITE_INTEGER;
            cell.integer = static_cast<std::int64_t>(value);
            break;
        }
        case 2: {
            // The eight bytes are taken as a double's bit pattern, so infinities, negative zero
            // and subnormals can all appear.
            const std::uint64_t bits = in.word(8);
            std::memcpy(&cell.real, &bits, sizeof bits);
            // SQLite keeps no NaN: it stores NULL instead.
            cell.type = std::isnan(cell.real) ? SQLITE_NULL : SQLITE_FLOAT;
            break;
        }
        case 3:
            cell.type = SQLITE_TEXT;
            // The length byte modulo 16 gives 0 to 15 bytes, and they need not be valid UTF-8.
            cell.bytes = in.bytes(in.byte() % 16);
            break;
        default:
            cell.type = SQLITE_BLOB;
            cell.bytes = in.bytes(in.byte() % 16);
            break;
    }
    return cell;
}

// Binds by class and reports any bind failure as false for the caller to check. NULL cells,
// including a REAL that was NaN, bind as NULL.
bool bind(sqlite3_stmt* statement, int index, const Cell& cell) {
    switch (cell.type) {
        case SQLITE_INTEGER:
            return sqlite3_bind_int64(statement, index, cell.integer) == SQLITE_OK;
        case SQLITE_FLOAT:
            return sqlite3_bind_double(statement, index, cell.real) == SQLITE_OK;
        case SQLITE_TEXT:
            // The bytes are bound as given under the UTF-8 encoding, so text that is not valid
            // UTF-8 can be stored and reach the mappers.
            return sqlite3_bind_text64(statement, index, cell.bytes.data(), cell.bytes.size(),
                                       SQLITE_TRANSIENT, SQLITE_UTF8) == SQLITE_OK;
        case SQLITE_BLOB:
            return sqlite3_bind_blob64(statement, index, cell.bytes.data(), cell.bytes.size(),
                                       SQLITE_TRANSIENT) == SQLITE_OK;
        default:
            return sqlite3_bind_null(statement, index) == SQLITE_OK;
    }
}

// The value of a column as stored, its class read before any conversion.
Cell stored_cell(sqlite3_stmt* row, int column) {
    Cell cell;
    cell.type = sqlite3_column_type(row, column);
    switch (cell.type) {
        case SQLITE_INTEGER:
            cell.integer = sqlite3_column_int64(row, column);
            break;
        case SQLITE_FLOAT:
            cell.real = sqlite3_column_double(row, column);
            break;
        case SQLITE_TEXT:
        case SQLITE_BLOB: {
            // `sqlite3_column_blob` is used for TEXT as well, to read the raw bytes. A null
            // pointer, as for zero bytes, is read as an empty string.
            const auto* bytes = static_cast<const char*>(sqlite3_column_blob(row, column));
            cell.bytes.assign(bytes ? bytes : "",
                              static_cast<std::size_t>(sqlite3_column_bytes(row, column)));
            break;
        }
        default:
            break;
    }
    return cell;
}

// Only the TEXT class with valid UTF-8 counts: digits stored as a BLOB or INTEGER do not.
std::optional<std::string> text(const Cell& cell) {
    if (cell.type != SQLITE_TEXT || !text::is_valid_utf8(cell.bytes)) {
        return std::nullopt;
    }
    return cell.bytes;
}

// The mapping's rules, written out: nullopt for a row that does not map. The outer optional of
// an optional column tells whether it is acceptable.
std::optional<std::optional<std::string>> optional_text(const Cell& cell) {
    // NULL is acceptable and maps to an empty inner value: NULL gives {nullopt}, TEXT "x" gives
    // {"x"}, and a BLOB refuses the row.
    if (cell.type == SQLITE_NULL) {
        return std::optional<std::string>{};
    }
    auto value = text(cell);
    return value ? std::optional<std::optional<std::string>>(value) : std::nullopt;
}

// Only INTEGER or NULL is accepted, so a REAL 3.0 refuses the row. Negatives are reinterpreted: -1
// becomes 18446744073709551615.
std::optional<std::optional<std::uint64_t>> optional_unsigned(const Cell& cell) {
    if (cell.type == SQLITE_NULL) {
        return std::optional<std::uint64_t>{};
    }
    if (cell.type != SQLITE_INTEGER) {
        return std::nullopt;
    }
    return std::optional<std::uint64_t>(static_cast<std::uint64_t>(cell.integer));
}

// The cells are, in order, target_id, success, latency_ms, timestamp and error, as the probe
// insert binds them. `success` must be an INTEGER in the 32-bit signed range, so 2147483648
// refuses the row. Any nonzero value means success.
std::optional<records::ProbeResult> expected_probe(const Row& row) {
    const auto target_id = text(row[0]);
    const auto error = optional_text(row[4]);
    if (!target_id || row[1].type != SQLITE_INTEGER || row[3].type != SQLITE_INTEGER || !error ||
        row[1].integer < std::numeric_limits<std::int32_t>::min() ||
        row[1].integer > std::numeric_limits<std::int32_t>::max()) {
        return std::nullopt;
    }
    records::ProbeResult result;
    // A NULL latency leaves the field as a default-constructed ProbeResult has it; a TEXT or BLOB
    // latency refuses the row.
    switch (row[2].type) {
        case SQLITE_NULL:
            break;
        case SQLITE_INTEGER:
            result.latency_ms = static_cast<double>(row[2].integer);
            break;
        case SQLITE_FLOAT:
            result.latency_ms = row[2].real;
            break;
        default:
            return std::nullopt;
    }
    result.target_id = *target_id;
    result.success = row[1].integer != 0;
    result.timestamp = static_cast<std::uint64_t>(row[3].integer);
    result.error = *error;
    return result;
}

// The cells are, in order, id, target_id, event_type, start_ts, end_ts, duration_secs and detail.
// The id and start_ts must be INTEGER; end_ts, duration_secs and detail may also be NULL.
std::optional<records::EventRecord> expected_event(const Row& row) {
    const auto target_id = text(row[1]);
    const auto event_type = text(row[2]);
    const auto end_ts = optional_unsigned(row[4]);
    const auto duration_secs = optional_unsigned(row[5]);
    const auto detail = optional_text(row[6]);
    if (row[0].type != SQLITE_INTEGER || !target_id || !event_type || row[3].type != SQLITE_INTEGER ||
        !end_ts || !duration_secs || !detail) {
        return std::nullopt;
    }
    return records::EventRecord{
        row[0].integer, *target_id,     *event_type, static_cast<std::uint64_t>(row[3].integer),
        *end_ts,        *duration_secs, *detail};
}

// `root` is the scratch folder, `raw` the in-memory connection holding `cells`, and `db` the real
// database opened in that folder.
struct World {
    fs::path root;
    storage::ConnectionHandle raw;
    storage::DbState db;
};

World* world = nullptr;

// Any failure ends the run, showing SQLite's message when one is given and the SQL otherwise.
void exec(sqlite3* db, const char* sql) {
    char* message = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &message);
    FUZZ_CHECK(rc == SQLITE_OK, message ? message : sql);
}

// Aborts on failure, so callers always receive a prepared statement.
storage::StatementHandle prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* statement = nullptr;
    const int rc = sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
    FUZZ_CHECK(rc == SQLITE_OK, sqlite3_errmsg(db));
    return storage::StatementHandle(statement);
}

// Inserts `row` (its first `count` cells from `first`) with `sql`; false when a constraint refused it.
bool insert(sqlite3* db, const char* sql, const Row& row, int first, int count) {
    // Parameters are bound from 1, taking cells `first` to `first + count - 1`. The `& 0xff` keeps
    // the primary code, so an extended code such as a NOT NULL violation still counts as a
    // constraint refusal. Any other step error aborts.
    const auto statement = prepare(db, sql);
    for (int i = 0; i < count; ++i) {
        FUZZ_CHECK(bind(statement.get(), i + 1, row[static_cast<std::size_t>(first + i)]),
                   sqlite3_errmsg(db));
    }
    const int rc = sqlite3_step(statement.get());
    FUZZ_CHECK(rc == SQLITE_DONE || (rc & 0xff) == SQLITE_CONSTRAINT, sqlite3_errmsg(db));
    return rc == SQLITE_DONE;
}

// Each mapper on the chosen classes exactly.
void map_without_affinity(const Row& row) {
    // The table is emptied first so the SELECTs below see just this row. Its columns have no
    // declared type, so each value keeps the class it was bound with.
    sqlite3* db = world->raw.get();
    exec(db, "DELETE FROM cells");
    // The result is ignored because `cells` has no constraints that could refuse the row.
    insert(db, "INSERT INTO cells VALUES (?, ?, ?, ?, ?, ?, ?)", row, 0, columns);
    const auto probe = prepare(db, "SELECT c0, c1, c2, c3, c4 FROM cells");
    FUZZ_CHECK(sqlite3_step(probe.get()) == SQLITE_ROW, sqlite3_errmsg(db));
    const auto mapped_probe = storage::probe_row_to_result(probe.get());
    const auto wanted_probe = expected_probe(row);
    FUZZ_CHECK(mapped_probe == wanted_probe, "the probe row mapped otherwise than its classes say");

    const auto event = prepare(db, "SELECT c0, c1, c2, c3, c4, c5, c6 FROM cells");
    FUZZ_CHECK(sqlite3_step(event.get()) == SQLITE_ROW, sqlite3_errmsg(db));
    const auto mapped_event = storage::event_row_to_record(event.get());
    const auto wanted_event = expected_event(row);
    // A refused event must also be refused by the mapper; when it is not, the message reports only
    // "mapped".
    FUZZ_CHECK(mapped_event.ok() == wanted_event.has_value(), mapped_event ? "mapped" : mapped_event.error());
    FUZZ_CHECK(!wanted_event || *mapped_event == *wanted_event, "another record");
}

// The stored rows as the table's affinities left them, mapped by the rules above.
template <typename T, typename Expect>
std::vector<T> expected_rows(sqlite3* db, const char* sql, Expect expect) {
    // Reads every row as the table stored it, its classes after affinity conversion, and keeps the
    // rows `expect` maps. A query must therefore answer exactly the mappable rows.
    std::vector<T> rows;
    const auto statement = prepare(db, sql);
    while (sqlite3_step(statement.get()) == SQLITE_ROW) {
        Row stored;
        for (int i = 0; i < sqlite3_column_count(statement.get()); ++i) {
            stored.push_back(stored_cell(statement.get(), i));
        }
        if (auto mapped = expect(stored)) {
            rows.push_back(std::move(*mapped));
        }
    }
    return rows;
}

template <typename T, typename Less>
bool same_rows(std::vector<T> answered, std::vector<T> expected, Less less) {
    // The query's order and the SELECT's order differ, so both copies are sorted with the same key
    // before comparing; the arguments are taken by value, so the callers' vectors are left as they
    // were.
    std::sort(answered.begin(), answered.end(), less);
    std::sort(expected.begin(), expected.end(), less);
    return answered == expected;
}

// The history queries over the real tables.
void query_real_tables(const std::vector<Row>& rows) {
    sqlite3* db = world->db.connection->handle();
    // One transaction per input: the rows need not reach the disk.
    exec(db, "BEGIN; DELETE FROM probe_results; DELETE FROM events");
    for (const auto& row : rows) {
        // The probe table takes the first five cells, the event table the last six (its id is its own).
        insert(db,
               "INSERT INTO probe_results (target_id, success, latency_ms, timestamp, error) VALUES (?, ?, "
               "?, ?, ?)",
               row, 0, 5);
        insert(db,
               "INSERT INTO events (target_id, event_type, start_ts, end_ts, duration_secs, detail) VALUES "
               "(?, ?, ?, "
               "?, ?, ?)",
               row, 1, 6);
    }
    // The ordering leaves out target_id because the rows compared for each id all share it.
    const auto probe_less = [](const records::ProbeResult& a, const records::ProbeResult& b) {
        return std::tie(a.timestamp, a.success, a.latency_ms, a.error) <
               std::tie(b.timestamp, b.success, b.latency_ms, b.error);
    };
    // Every stored text id is queried once; only ids that are valid UTF-8 can be bound as text.
    std::vector<std::string> ids;
    for (const auto& row : rows) {
        if (row[0].type == SQLITE_TEXT && text::is_valid_utf8(row[0].bytes)) {
            ids.push_back(row[0].bytes);
        }
    }
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    // The limit of 1000 is above the eight rows an input can insert, so no answer is cut short.
    for (const auto& id : ids) {
        const auto answered = storage::query_probe_results(world->db, id, 1000);
        // Timestamps must descend when compared as signed, so a value stored negative sorts after
        // the positive ones.
        for (std::size_t i = 1; i < answered.size(); ++i) {
            FUZZ_CHECK(static_cast<std::int64_t>(answered[i - 1].timestamp) >=
                           static_cast<std::int64_t>(answered[i].timestamp),
                       "probe results out of order");
        }
        auto expected = expected_rows<records::ProbeResult>(
            db, "SELECT target_id, success, latency_ms, timestamp, error FROM probe_results", expected_probe);
        // The SELECT reads every stored probe, so it is narrowed to the id just queried.
        std::erase_if(expected, [&](const records::ProbeResult& r) { return r.target_id != id; });
        FUZZ_CHECK(same_rows(answered, expected, probe_less), "probe results of " + id);
    }
    const auto event_less = [](const records::EventRecord& a, const records::EventRecord& b) {
        return a.id < b.id;
    };
    // Events are compared in id order, after the start-time order of the answer is checked below.
    const auto answered = storage::query_events(world->db, std::nullopt, 1000);
    const auto expected = expected_rows<records::EventRecord>(
        db, "SELECT id, target_id, event_type, start_ts, end_ts, duration_secs, detail FROM events",
        expected_event);
    FUZZ_CHECK(same_rows(answered, expected, event_less), "events");
    for (std::size_t i = 1; i < answered.size(); ++i) {
        FUZZ_CHECK(static_cast<std::int64_t>(answered[i - 1].start_ts) >=
                       static_cast<std::int64_t>(answered[i].start_ts),
                   "events out of order");
    }
    // The commit closes the transaction begun above; the next input's DELETEs start from these
    // rows.
    exec(db, "COMMIT");
}

// Registered with `atexit`; a failure to remove the folder is ignored.
void remove_scratch() {
    if (world != nullptr) {
        std::error_code ignored;
        fs::remove_all(world->root, ignored);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static World instance;
    world = &instance;
    // Prefers /dev/shm when it is writable, so the database file sits in memory-backed storage.
    const fs::path parent =
        ::access("/dev/shm", W_OK) == 0 ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string pattern = (parent / "tavrune-fuzz-XXXXXX").string();
    // `mkdtemp` rewrites the XXXXXX in place, which is why `pattern` is a mutable string. A
    // failure ends the run with the errno text.
    FUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr, std::strerror(errno));
    world->root = pattern;
    std::atexit(remove_scratch);

    sqlite3* raw = nullptr;
    FUZZ_CHECK(sqlite3_open(":memory:", &raw) == SQLITE_OK, "cannot open a memory database");
    world->raw.reset(raw);
    // The columns declare no type, so SQLite gives them no affinity and stores each value in the
    // class it was bound with.
    exec(raw, "CREATE TABLE cells (c0, c1, c2, c3, c4, c5, c6)");

    auto connection = storage::open_database(world->root / "tavrune.db");
    FUZZ_CHECK(connection.ok(), connection.error());
    world->db.connection.emplace(std::move(connection).value());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    std::vector<Row> rows;
    // Rows are read until the input is empty or eight rows are made. A row begun near the end is
    // finished with zero bytes, which choose NULL: a one-byte input gives one row whose last six
    // cells are NULL. An empty input makes no rows but still runs the queries on the emptied
    // tables.
    while (!in.empty() && rows.size() < max_rows) {
        Row row;
        for (int i = 0; i < columns; ++i) {
            row.push_back(next_cell(in));
        }
        map_without_affinity(row);
        rows.push_back(std::move(row));
    }
    query_real_tables(rows);
    return 0;
}
