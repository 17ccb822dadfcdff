/*
 * Exercises the SQLite-backed storage: opening a file and applying its schema, inserting probe
 * results and events, mapping raw rows to records, and reading history back. DbFile pairs a
 * temporary folder with a DbState whose connection is set by open(). OtherConnection opens the
 * same file separately, so tests can inspect or tamper with it outside the storage code. Tests
 * write through the storage functions and check the rows through the query functions or through
 * the second connection's text rows. map_literal_row feeds the mapping functions single rows built
 * from literal SELECTs.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "storage/database.h"
#include "storage/db_state.h"
#include "storage/history.h"
#include "storage/inserts.h"
#include "storage/row_mapping.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using tavrune::records::EventRecord;
using tavrune::records::ProbeResult;
using tavrune::test::TempDir;
namespace records = tavrune::records;
namespace storage = tavrune::storage;

namespace {

// A second, independent connection to the file, standing for another program.
class OtherConnection {
public:
    explicit OtherConnection(const fs::path& path) {
        sqlite3* raw = nullptr;
        sqlite3_open(path.c_str(), &raw);
        m_db.reset(raw);
    }
    void exec(const std::string& sql) {
        char* message = nullptr;
        const int code = sqlite3_exec(m_db.get(), sql.c_str(), nullptr, nullptr, &message);
        // ASSERT_EQ only returns from exec, so a failed statement is recorded while the calling
        // test carries on.
        ASSERT_EQ(code, SQLITE_OK) << sql << ": " << (message ? message : "");
    }
    // Every row of `sql` with its columns joined by '|', NULL as "NULL".
    std::vector<std::string> rows(const std::string& sql) {
        std::vector<std::string> out;
        sqlite3_stmt* raw = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(m_db.get(), sql.c_str(), -1, &raw, nullptr), SQLITE_OK) << sql;
        storage::StatementHandle statement(raw);
        // Testing statement first means a failed prepare, already reported above, yields an empty
        // list instead of stepping a null statement.
        while (statement && sqlite3_step(raw) == SQLITE_ROW) {
            std::string line;
            for (int i = 0; i < sqlite3_column_count(raw); ++i) {
                line += i ? "|" : "";
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(raw, i));
                // The byte count from sqlite3_column_bytes keeps embedded NUL bytes; a null text
                // pointer, which SQL NULL gives, is written as NULL.
                line += text ? std::string(text, static_cast<size_t>(sqlite3_column_bytes(raw, i))) : "NULL";
            }
            out.push_back(line);
        }
        return out;
    }

private:
    storage::ConnectionHandle m_db;
};

struct DbFile {
    TempDir dir;
    fs::path path = dir.path() / "tavrune.db";
    storage::DbState db;

    void open() {
        auto connection = storage::open_database(path);
        // On failure ASSERT_TRUE returns from open and db.connection stays empty, so later storage
        // calls see no connection.
        ASSERT_TRUE(connection.ok()) << connection.error();
        db.connection.emplace(std::move(connection).value());
    }
};

// Arguments follow ProbeResult's field order: target id, success, latency, timestamp, error. A
// failed probe carries no latency, a good one no error.
ProbeResult failed_probe(std::string id, std::uint64_t ts, std::string error) {
    return {std::move(id), false, std::nullopt, ts, std::move(error)};
}
ProbeResult good_probe(std::string id, std::uint64_t ts, double latency) {
    return {std::move(id), true, latency, ts, std::nullopt};
}

// Leaving out the sqlite_autoindex entries SQLite makes for key constraints keeps the expected
// lists to the objects the schema names.
const char* const schema_objects_sql =
    "SELECT type || ' ' || name FROM sqlite_master WHERE name NOT LIKE 'sqlite_autoindex%' ORDER BY type, "
    "name";

}  // namespace

TEST(StorageSchema, FreshFileHasThreeTablesTwoIndexesAndTheirColumns) {
    DbFile file;
    file.open();
    OtherConnection other(file.path);
    // sqlite_sequence is made by SQLite itself once a table with AUTOINCREMENT exists.
    EXPECT_EQ(
        other.rows(schema_objects_sql),
        (std::vector<std::string>{"index idx_events_target", "index idx_probe_target_ts", "table events",
                                  "table probe_hourly", "table probe_results", "table sqlite_sequence"}));
    // The inner query lists each idx index's columns in seqno order, and group_concat joins them
    // per table. The check therefore fixes both which columns are indexed and in what order.
    EXPECT_EQ(other.rows(
                  "SELECT tbl_name || ':' || group_concat(name, ',') FROM "
                  "(SELECT i.tbl_name, c.name FROM sqlite_master i, pragma_index_info(i.name) c "
                  "WHERE i.type = 'index' AND i.name LIKE 'idx%' ORDER BY i.name, c.seqno) GROUP BY tbl_name "
                  "ORDER BY tbl_name"),
              (std::vector<std::string>{"events:target_id,start_ts", "probe_results:target_id,timestamp"}));

    // name|declared type|not null|default|primary key position
    const std::vector<std::pair<std::string, std::vector<std::string>>> tables = {
        {"probe_results",
         {"id|INTEGER|0|NULL|1", "target_id|TEXT|1|NULL|0", "success|INTEGER|1|NULL|0",
          "latency_ms|REAL|0|NULL|0", "timestamp|INTEGER|1|NULL|0", "error|TEXT|0|NULL|0"}},
        {"probe_hourly",
         {"target_id|TEXT|1|NULL|1", "hour_ts|INTEGER|1|NULL|2", "success_count|INTEGER|1|0|0",
          "fail_count|INTEGER|1|0|0", "avg_latency|REAL|0|NULL|0", "max_latency|REAL|0|NULL|0",
          "min_latency|REAL|0|NULL|0"}},
        {"events",
         {"id|INTEGER|0|NULL|1", "target_id|TEXT|1|NULL|0", "event_type|TEXT|1|NULL|0",
          "start_ts|INTEGER|1|NULL|0", "end_ts|INTEGER|0|NULL|0", "duration_secs|INTEGER|0|NULL|0",
          "detail|TEXT|0|NULL|0"}},
    };
    for (const auto& [table, columns] : tables) {
        EXPECT_EQ(other.rows("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info('" +
                             table + "')"),
                  columns)
            << table;
    }
    // Both row ids are AUTOINCREMENT: they are never reused.
    EXPECT_EQ(other.rows("SELECT count(*) FROM sqlite_master WHERE sql LIKE '%AUTOINCREMENT%'"),
              std::vector<std::string>{"2"});
}

TEST(StorageSchema, AppliedAgainChangesNothing) {
    DbFile file;
    file.open();
    storage::insert_probe_result(file.db, good_probe("a", 1, 2.5));
    storage::insert_event(file.db, "a", "down", 1, "连续 3 次失败");
    OtherConnection other(file.path);
    // dump takes the schema text, every row of both written tables and the AUTOINCREMENT counters,
    // so re-creating, emptying or resetting anything would change it.
    const auto dump = [&other] {
        auto lines = other.rows("SELECT type, name, sql FROM sqlite_master ORDER BY name");
        for (const auto& row : other.rows("SELECT * FROM probe_results")) lines.push_back(row);
        for (const auto& row : other.rows("SELECT * FROM events")) lines.push_back(row);
        for (const auto& row : other.rows("SELECT * FROM sqlite_sequence ORDER BY name"))
            lines.push_back(row);
        return lines;
    };
    const auto before = dump();

    EXPECT_TRUE(storage::apply_schema(*file.db.connection).ok());
    EXPECT_EQ(dump(), before);
    // Dropping the connection before open makes the next open a fresh start against the file that
    // now exists.
    file.db.connection.reset();
    file.open();  // a second start opens the existing file and runs the batch again
    EXPECT_EQ(dump(), before);
}

TEST(StorageSchema, BatchStopsAtItsFirstFailingStatementAndKeepsTheConnection) {
    DbFile file;
    {
        // The second statement's index name is taken by a table, so it fails.
        OtherConnection other(file.path);
        // The clash is made before open so the schema batch meets it on its first run.
        other.exec("CREATE TABLE idx_probe_target_ts (x)");
    }
    // open still passes its ASSERT_TRUE: a failing schema statement does not make open_database
    // fail.
    file.open();
    OtherConnection other(file.path);
    // Only probe_results, from the statement before the clash, exists, along with the
    // sqlite_sequence its AUTOINCREMENT brings; nothing after the failing statement ran.
    EXPECT_EQ(other.rows(schema_objects_sql),
              (std::vector<std::string>{"table idx_probe_target_ts", "table probe_results",
                                        "table sqlite_sequence"}));

    // What the batch created is used; what it did not create fails quietly in its own statements.
    storage::insert_probe_result(file.db, good_probe("a", 5, 1.0));
    storage::insert_event(file.db, "a", "up", 5, "自动恢复");
    // The probe row was written and reads back. events was never created, so both the event insert
    // and the event query fail without effect.
    EXPECT_EQ(storage::query_probe_results(file.db, "a", 10).size(), 1u);
    EXPECT_TRUE(storage::query_events(file.db, std::nullopt, 10).empty());
}

TEST(StorageOpen, FailsForPathsItCannotOpenAndLeavesNoFileBehind) {
    TempDir dir;
    // The folder named tavrune.db serves as the first case and is the single entry the final count
    // expects.
    fs::create_directory(dir.path() / "tavrune.db");
    // The NUL case builds its string with an explicit length of 7, so the NUL byte stays inside
    // the path.
    const std::vector<std::pair<std::string, fs::path>> cases = {
        {"folder of that name", dir.path() / "tavrune.db"},
        {"missing parent folder", dir.path() / "missing" / "tavrune.db"},
        {"NUL in the path", fs::path(dir.path().string() + std::string("/a\0b.db", 7))},
        {"not UTF-8", dir.path() / "\xff\xfe.db"},
    };
    for (const auto& [name, path] : cases) {
        EXPECT_FALSE(storage::open_database(path).ok()) << name;
    }
    // One entry, the folder made above, shows no failed open left a file in dir.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 1);
}

TEST(StorageOpen, AcceptsUriNames) {
    TempDir dir;
    const auto path = dir.path() / "uri.db";
    // The file appears at the plain path, so the 'file:' prefix and query string were read as a
    // URI rather than kept in the file name.
    auto connection = storage::open_database("file:" + path.string() + "?cache=private");
    ASSERT_TRUE(connection.ok()) << connection.error();
    EXPECT_TRUE(fs::exists(path));
    // Four tables, the three of the schema plus sqlite_sequence, show the schema was applied
    // through the URI connection too.
    EXPECT_EQ(OtherConnection(path).rows("SELECT count(*) FROM sqlite_master WHERE type = 'table'"),
              std::vector<std::string>{"4"});
}

TEST(StorageInserts, WriteTheRowsOfFailedAndSuccessfulProbesAndOfEvents) {
    DbFile file;
    file.open();
    storage::insert_probe_result(file.db,
                                 failed_probe("t1", 1700000000000, "Connection refused (os error 111)"));
    storage::insert_probe_result(file.db, good_probe("t1", 1700000000001, 12.5));
    storage::insert_probe_result(file.db,
                                 good_probe("t1", 1700000000001, 3.0));  // same millisecond: two rows
    // One past the largest int64 cannot be stored as an SQLite integer; the expected rows show
    // that neither this probe nor the event below is written.
    const auto too_late = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
    storage::insert_probe_result(file.db, good_probe("t1", too_late, 1.0));
    storage::insert_event(file.db, "t1", "down", 1700000000000, "连续 3 次失败");
    storage::insert_event(file.db, "t1", "up", too_late, "自动恢复");

    OtherConnection other(file.path);
    // typeof checks each column's storage class: success is stored as integer 0 or 1, and a
    // missing latency or error as NULL rather than empty text.
    EXPECT_EQ(other.rows("SELECT id, target_id, typeof(success), success, typeof(latency_ms), latency_ms, "
                         "typeof(timestamp), timestamp, typeof(error), error FROM probe_results ORDER BY id"),
              (std::vector<std::string>{
                  "1|t1|integer|0|null|NULL|integer|1700000000000|text|Connection refused (os error 111)",
                  "2|t1|integer|1|real|12.5|integer|1700000000001|null|NULL",
                  "3|t1|integer|1|real|3.0|integer|1700000000001|null|NULL",
              }));
    // insert_event leaves end_ts and duration_secs NULL; only the start is written.
    EXPECT_EQ(other.rows(
                  "SELECT id, target_id, event_type, start_ts, typeof(end_ts), typeof(duration_secs), detail "
                  "FROM events"),
              std::vector<std::string>{"1|t1|down|1700000000000|null|null|连续 3 次失败"});
}

TEST(StorageInserts, WithoutConnectionOrTablesWriteNothingAndDoNotFail) {
    storage::DbState empty;
    storage::insert_probe_result(empty, good_probe("a", 1, 1.0));
    storage::insert_event(empty, "a", "down", 1, "连续 3 次失败");
    EXPECT_TRUE(storage::query_probe_results(empty, "a", 10).empty());
    EXPECT_TRUE(storage::query_events(empty, std::nullopt, 10).empty());

    // A connection to a file that has none of the tables.
    TempDir dir;
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open((dir.path() / "bare.db").c_str(), &raw), SQLITE_OK);
    storage::DbState bare;
    // Opened directly with sqlite3_open, skipping open_database, so no schema exists and every
    // statement the storage code prepares against it fails.
    bare.connection.emplace(storage::ConnectionHandle(raw));
    storage::insert_probe_result(bare, good_probe("a", 1, 1.0));
    storage::insert_event(bare, "a", "down", 1, "连续 3 次失败");
    EXPECT_TRUE(storage::query_probe_results(bare, "a", 10).empty());
    EXPECT_TRUE(storage::query_events(bare, "a", 10).empty());
}

namespace {

// Maps the one row of a literal SELECT, so each column has exactly the storage class written.
template <typename Map>
auto map_literal_row(const std::string& select, Map map) {
    sqlite3* raw_db = nullptr;
    // Each call has its own in-memory database, so the cases share no state.
    sqlite3_open(":memory:", &raw_db);
    storage::ConnectionHandle db(raw_db);
    sqlite3_stmt* raw = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(raw_db, select.c_str(), -1, &raw, nullptr), SQLITE_OK) << select;
    // statement is declared after db, so it is released before the connection handle; map runs
    // while it still sits on the one row.
    storage::StatementHandle statement(raw);
    EXPECT_EQ(sqlite3_step(raw), SQLITE_ROW) << select;
    return map(raw);
}

}  // namespace

TEST(RowMapping, ProbeRowsByStorageClass) {
    struct Case {
        const char* select;  // target_id, success, latency_ms, timestamp, error
        std::optional<ProbeResult> expected;
    };
    // success must be an INTEGER in 32-bit range, with non-zero meaning true. So 5 and -2147483648
    // map to true, while 2147483648 and -2147483649 reject the row. A timestamp of -1 becomes the
    // largest uint64. latency_ms takes REAL or INTEGER, 7 widening to 7.0. A wrong storage class
    // in any column, a blob, text that is not valid UTF-8 or a NULL where none is allowed gives no
    // result. Embedded NUL bytes and quotes are kept.
    const Case cases[] = {
        {"'a', 0, NULL, 10, 'refused'", ProbeResult{"a", false, std::nullopt, 10, "refused"}},
        {"'a', 1, 12.5, 10, NULL", ProbeResult{"a", true, 12.5, 10, std::nullopt}},
        {"'a', 5, 7, 10, NULL", ProbeResult{"a", true, 7.0, 10, std::nullopt}},
        {"'a', -2147483648, NULL, -1, ''",
         ProbeResult{"a", true, std::nullopt, std::numeric_limits<std::uint64_t>::max(), ""}},
        {"'a' || char(0) || 'b', 1, NULL, 10, 'x\"\\' || char(10)",
         ProbeResult{std::string("a\0b", 3), true, std::nullopt, 10, "x\"\\\n"}},
        {"'a', 2147483648, NULL, 10, NULL", std::nullopt},
        {"'a', -2147483649, NULL, 10, NULL", std::nullopt},
        {"'a', 'yes', NULL, 10, NULL", std::nullopt},
        {"'a', 1.0, NULL, 10, NULL", std::nullopt},
        {"'a', NULL, NULL, 10, NULL", std::nullopt},
        {"X'61', 1, NULL, 10, NULL", std::nullopt},
        {"CAST(X'ff' AS TEXT), 1, NULL, 10, NULL", std::nullopt},
        {"NULL, 1, NULL, 10, NULL", std::nullopt},
        {"'a', 1, 'fast', 10, NULL", std::nullopt},
        {"'a', 1, X'00', 10, NULL", std::nullopt},
        {"'a', 1, NULL, 10.5, NULL", std::nullopt},
        {"'a', 1, NULL, '10', NULL", std::nullopt},
        {"'a', 1, NULL, NULL, NULL", std::nullopt},
        {"'a', 0, NULL, 10, 111", std::nullopt},
        {"'a', 0, NULL, 10, CAST(X'c0af' AS TEXT)", std::nullopt},
    };
    // probe_row_to_result gives an optional that is compared directly; the event mapping below
    // returns a result that is first converted.
    for (const auto& c : cases) {
        EXPECT_EQ(map_literal_row(std::string("SELECT ") + c.select, storage::probe_row_to_result),
                  c.expected)
            << c.select;
    }
}

TEST(RowMapping, EventRowsByStorageClass) {
    struct Case {
        const char* select;  // id, target_id, event_type, start_ts, end_ts, duration_secs, detail
        std::optional<EventRecord> expected;
    };
    // id is signed and kept as is, -7 included. The timestamps and the duration are unsigned, so
    // -1 becomes the largest uint64 and -2 one less. end_ts, duration_secs and detail may be NULL,
    // and target_id may be empty. A REAL id, a blob target, a NULL event_type, text or REAL where
    // an integer belongs, an integer detail or invalid UTF-8 text each reject the row.
    const Case cases[] = {
        {"7, 'a', 'down', 10, NULL, NULL, '连续 3 次失败'",
         EventRecord{7, "a", "down", 10, std::nullopt, std::nullopt, "连续 3 次失败"}},
        {"-7, '', 'up', -1, 20, -2, NULL",
         EventRecord{-7, "", "up", std::numeric_limits<std::uint64_t>::max(), 20,
                     std::numeric_limits<std::uint64_t>::max() - 1, std::nullopt}},
        {"7.0, 'a', 'down', 10, NULL, NULL, NULL", std::nullopt},
        {"7, X'61', 'down', 10, NULL, NULL, NULL", std::nullopt},
        {"7, 'a', CAST(X'ff' AS TEXT), 10, NULL, NULL, NULL", std::nullopt},
        {"7, 'a', NULL, 10, NULL, NULL, NULL", std::nullopt},
        {"7, 'a', 'down', '10', NULL, NULL, NULL", std::nullopt},
        {"7, 'a', 'down', 10, 1.5, NULL, NULL", std::nullopt},
        {"7, 'a', 'down', 10, NULL, 'long', NULL", std::nullopt},
        {"7, 'a', 'down', 10, NULL, NULL, 5", std::nullopt},
        {"7, 'a', 'down', 10, NULL, NULL, CAST(X'eda080' AS TEXT)", std::nullopt},  // a surrogate
    };
    for (const auto& c : cases) {
        const auto mapped = map_literal_row(std::string("SELECT ") + c.select, storage::event_row_to_record);
        // A failed mapping becomes nullopt, so both outcomes compare against the expected
        // optional.
        EXPECT_EQ(mapped.ok() ? std::optional<EventRecord>(mapped.value()) : std::nullopt, c.expected)
            << c.select;
    }
}

TEST(HistoryQuery, NewestFirstLimitedAndFilteredByTarget) {
    DbFile file;
    file.open();
    // The rows are inserted out of time order, 30, 10, 20, so newest-first results must come from
    // the timestamps rather than the row ids.
    for (std::uint64_t ts : {30, 10, 20}) {
        storage::insert_probe_result(file.db, good_probe("a", ts, static_cast<double>(ts)));
        storage::insert_event(file.db, "a", ts == 20 ? "up" : "down", ts, "d");
    }
    storage::insert_probe_result(file.db, failed_probe("b", 40, "e"));
    // An event with an empty target id is found by the unfiltered and empty-string queries but not
    // by target a.
    storage::insert_event(file.db, "", "down", 40, "d");

    const auto probe_times = [&file](std::string_view target, std::uint32_t limit) {
        std::vector<std::uint64_t> out;
        for (const auto& r : storage::query_probe_results(file.db, target, limit)) out.push_back(r.timestamp);
        return out;
    };
    EXPECT_EQ(probe_times("a", 200), (std::vector<std::uint64_t>{30, 20, 10}));
    EXPECT_EQ(probe_times("a", 2), (std::vector<std::uint64_t>{30, 20}));
    // A limit of 0 returns no rows; it does not mean unlimited.
    EXPECT_EQ(probe_times("a", 0), std::vector<std::uint64_t>{});
    EXPECT_EQ(probe_times("nobody", 200), std::vector<std::uint64_t>{});
    EXPECT_EQ(storage::query_probe_results(file.db, "b", 200),
              std::vector<ProbeResult>{failed_probe("b", 40, "e")});

    const auto event_times = [&file](std::optional<std::string_view> target, std::uint32_t limit) {
        std::vector<std::uint64_t> out;
        for (const auto& r : storage::query_events(file.db, target, limit)) out.push_back(r.start_ts);
        return out;
    };
    EXPECT_EQ(event_times(std::nullopt, 100), (std::vector<std::uint64_t>{40, 30, 20, 10}));
    EXPECT_EQ(event_times(std::nullopt, 1), std::vector<std::uint64_t>{40});
    EXPECT_EQ(event_times("a", 100), (std::vector<std::uint64_t>{30, 20, 10}));
    // An empty string is a real filter matching only the empty target, while nullopt means no
    // filter.
    EXPECT_EQ(event_times("", 100), std::vector<std::uint64_t>{40});
    EXPECT_EQ(event_times("a", 0), std::vector<std::uint64_t>{});

    // The row ids follow the insert order; the two optional integers are null as written.
    std::string json;
    // The newest event for a starts at 30 and, being inserted first, has id 1.
    records::event_record_to_json(storage::query_events(file.db, "a", 1).front(), json);
    EXPECT_EQ(
        json,
        R"({"id":1,"target_id":"a","event_type":"down","start_ts":30,"end_ts":null,"duration_secs":null,"detail":"d"})");
}

TEST(HistoryQuery, RowsThatDoNotMapAreLeftOutAndTheirNeighboursAnswered) {
    DbFile file;
    file.open();
    storage::insert_probe_result(file.db, good_probe("a", 1, 1.0));
    storage::insert_probe_result(file.db, good_probe("a", 3, 3.0));
    storage::insert_event(file.db, "a", "down", 1, "d");
    storage::insert_event(file.db, "a", "up", 3, "d");
    {
        OtherConnection other(file.path);
        // Written through a second connection, bypassing the inserts: text in success, and text in
        // end_ts below, each make their row fail to map.
        other.exec(
            "INSERT INTO probe_results (target_id, success, latency_ms, timestamp, error) "
            "VALUES ('a', 'yes', NULL, 2, NULL)");
        other.exec(
            "INSERT INTO events (target_id, event_type, start_ts, end_ts, duration_secs, detail) "
            "VALUES ('a', 'down', 2, 'later', NULL, NULL)");
    }
    std::vector<std::uint64_t> probes;
    for (const auto& r : storage::query_probe_results(file.db, "a", 10)) probes.push_back(r.timestamp);
    // The timestamp-2 rows are left out; the rows on either side still come back, newest first.
    EXPECT_EQ(probes, (std::vector<std::uint64_t>{3, 1}));
    std::vector<std::uint64_t> events;
    for (const auto& r : storage::query_events(file.db, std::nullopt, 10)) events.push_back(r.start_ts);
    EXPECT_EQ(events, (std::vector<std::uint64_t>{3, 1}));
}

TEST(HistoryQuery, StatementsArePreparedOnceAndTheCacheHoldsSixteen) {
    DbFile file;
    file.open();
    auto& connection = *file.db.connection;
    for (int round = 0; round < 3; ++round) {
        (void)storage::query_probe_results(file.db, "a", 10);
        (void)storage::query_events(file.db, "a", 10);
        (void)storage::query_events(file.db, std::nullopt, 10);
    }
    // Nine calls with three distinct SQL texts (the probe query, and the event query with and
    // without a target) leave three prepared statements.
    EXPECT_EQ(connection.cached_statements(), 3u);

    sqlite3_stmt* first = nullptr;
    {
        // The handle is let go at the end of the block; asking again for the same text hands back
        // the same statement.
        auto statement = connection.cached("SELECT 0");
        ASSERT_TRUE(statement.ok());
        first = statement->get();
    }
    {
        auto again = connection.cached("SELECT 0");
        ASSERT_TRUE(again.ok());
        EXPECT_EQ(again->get(), first);
    }
    // Together with the three history statements and SELECT 0 this makes 24 distinct texts, yet
    // the count stops at 16, so older entries are pushed out.
    for (int i = 1; i <= 20; ++i) {
        ASSERT_TRUE(connection.cached("SELECT " + std::to_string(i)).ok());
    }
    EXPECT_EQ(connection.cached_statements(), 16u);
    // A text that fails to prepare is not kept, so the count stays at 16.
    EXPECT_FALSE(connection.cached("SELECT FROM nowhere").ok());
    EXPECT_EQ(connection.cached_statements(), 16u);
    // The history reads still work after their statements were pushed out.
    EXPECT_TRUE(storage::query_probe_results(file.db, "a", 10).empty());
}
