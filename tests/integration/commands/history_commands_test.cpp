// The two history queries over a real database file with more rows than any answer holds.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "sandbox.h"
#include "storage/database.h"

namespace fs = std::filesystem;
using nlohmann::json;
using tavrune::test::Sandbox;

namespace {

// ASSERT_EQ inside this helper returns only from exec, so a failed statement is reported and the
// caller goes on to the next one.
void exec(sqlite3* db, const std::string& sql) {
    char* message = nullptr;
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
        << (message ? message : "");
}

// t1: 500 results at 1000..1499 plus one whose `success` is text; t2: 300 at 2000..2299.
// Events: 250 of "a" and "b" at 1..250, then three with an empty target id at 1000..1002.
void fill_history(const fs::path& path) {
    // The file is opened and filled through the program's own storage code before any driver
    // starts.
    auto connection = tavrune::storage::open_database(path);
    ASSERT_TRUE(connection) << connection.error();
    sqlite3* db = connection->handle();
    // One transaction wraps the roughly 1050 inserts and is committed at the end.
    exec(db, "BEGIN");
    // Row i of t1 gets latency i + 0.5 and timestamp 1000 + i, so the newest row is 499.5 at 1499.
    for (int i = 0; i < 500; ++i) {
        exec(
            db,
            "INSERT INTO probe_results (target_id, success, latency_ms, timestamp, error) VALUES ('t1', 1, " +
                std::to_string(i) + ".5, " + std::to_string(1000 + i) + ", NULL)");
    }
    // This success value is text, and its timestamp 1450 lies inside t1's range, so it falls among
    // the newest rows.
    exec(db,
         "INSERT INTO probe_results (target_id, success, latency_ms, timestamp, error) VALUES ('t1', 'abc', "
         "1.0, 1450, NULL)");
    // t2 rows are failures with no latency and an error text, at timestamps 2000 through 2299.
    for (int i = 0; i < 300; ++i) {
        exec(db,
             "INSERT INTO probe_results (target_id, success, latency_ms, timestamp, error) VALUES ('t2', 0, "
             "NULL, " +
                 std::to_string(2000 + i) + ", 'ICMP 探测失败')");
    }
    // Even i gives target a and odd i gives target b, with start_ts equal to i.
    for (int i = 1; i <= 250; ++i) {
        exec(db, std::string("INSERT INTO events (target_id, event_type, start_ts, end_ts, duration_secs, "
                             "detail) VALUES ('") +
                     (i % 2 == 0 ? "a" : "b") + "', 'up', " + std::to_string(i) +
                     ", NULL, NULL, '自动恢复')");
    }
    // These three are inserted after the 250 rows above, so they get ids 251 to 253, as the exact
    // answer below expects.
    exec(db,
         "INSERT INTO events (target_id, event_type, start_ts, end_ts, duration_secs, detail) VALUES ('', "
         "'up', 1000, 1500, 2, NULL)");
    exec(db,
         "INSERT INTO events (target_id, event_type, start_ts, end_ts, duration_secs, detail) VALUES ('', "
         "'down', 1001, NULL, NULL, NULL)");
    exec(db,
         "INSERT INTO events (target_id, event_type, start_ts, end_ts, duration_secs, detail) VALUES ('', "
         "'down', 1002, NULL, NULL, '连续 3 次失败')");
    exec(db, "COMMIT");
}

// Records a failure when the answer has no `ok` and then returns null, which iterates as an empty
// list.
json ok(const tavrune::test::DriverLine& line) {
    EXPECT_TRUE(line.value.contains("ok")) << line.text;
    return line.value.value("ok", json());
}

// Picks one numeric field from each row, in answer order.
std::vector<std::uint64_t> column(const json& rows, const char* key) {
    std::vector<std::uint64_t> values;
    for (const auto& row : rows) values.push_back(row[key].get<std::uint64_t>());
    return values;
}

// Gives count values counting down from `from`; descending(2299, 3) is 2299, 2298, 2297.
std::vector<std::uint64_t> descending(std::uint64_t from, std::size_t count) {
    std::vector<std::uint64_t> values;
    for (std::size_t i = 0; i < count; ++i) values.push_back(from - i);
    return values;
}

class HistoryCommands : public ::testing::Test {
protected:
    // The database is written before the driver starts, so the driver opens the filled file.
    void SetUp() override {
        fs::create_directories(sandbox.app_folder());
        fill_history(sandbox.app_folder() / "tavrune.db");
        driver = sandbox.start();
    }
    // Every test in this fixture also requires the driver to exit with code 0.
    void TearDown() override { EXPECT_EQ(driver->finish(), 0) << driver->stderr_text(); }

    Sandbox sandbox;
    std::unique_ptr<tavrune::test::DriverSession> driver;
};

}  // namespace

// Without a limit, 200 of t2's 300 rows come back, newest first. Limit 0 returns none, and an
// empty id matches nothing, because all probe rows have id t1 or t2.
TEST_F(HistoryCommands, ProbeResultsNewestFirstWithinTheLimit) {
    const struct {
        const char* what;
        json args;
        std::vector<std::uint64_t> timestamps;
    } cases[] = {
        {"absent limit means 200", {{"targetId", "t2"}}, descending(2299, 200)},
        {"null limit means 200", {{"targetId", "t2"}, {"limit", nullptr}}, descending(2299, 200)},
        {"limit 200", {{"targetId", "t2"}, {"limit", 200}}, descending(2299, 200)},
        {"limit above the row count", {{"targetId", "t2"}, {"limit", 1000}}, descending(2299, 300)},
        {"limit 0", {{"targetId", "t2"}, {"limit", 0}}, {}},
        {"unknown target", {{"targetId", "nobody"}}, {}},
        {"empty id matches only empty ids", {{"targetId", ""}}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(column(ok(driver->call("get_probe_results", c.args)), "timestamp"), c.timestamps) << c.what;
    }
    // The single newest row is checked byte for byte: stored success 0 reads as false and the
    // missing latency as null.
    const auto line = driver->call("get_probe_results", {{"targetId", "t2"}, {"limit", 1}});
    EXPECT_EQ(
        line.text,
        R"({"ok":[{"target_id":"t2","success":false,"latency_ms":null,"timestamp":2299,"error":"ICMP 探测失败"}]})");
}

// The t1 row whose success is text is left out rather than failing the query. With limit 60 the
// newest rows are timestamps 1441 to 1499 (59 rows) plus the text row at 1450, so 59 remain.
TEST_F(HistoryCommands, RowsThatDoNotMapAreLeftOut) {
    const json rows = ok(driver->call("get_probe_results", {{"targetId", "t1"}, {"limit", 1000}}));
    // Limit 1000 is above the 501 stored rows, so only the dropped row is missing: 500 timestamps
    // from 1499 down.
    EXPECT_EQ(column(rows, "timestamp"), descending(1499, 500));
    // The limit counts the row that is left out: the newest 60 rows hold it.
    EXPECT_EQ(ok(driver->call("get_probe_results", {{"targetId", "t1"}, {"limit", 60}})).size(), 59u);
    // The newest row maps stored success 1 to true and keeps latency 499.5.
    EXPECT_EQ(rows[0], json({{"target_id", "t1"},
                             {"success", true},
                             {"latency_ms", 499.5},
                             {"timestamp", 1499},
                             {"error", nullptr}}));
}

// Events come newest start_ts first. Without arguments the limit is 100 over all targets: the
// three empty-id events (1002, 1001, 1000), then 97 more from 250 down to 154.
TEST_F(HistoryCommands, EventsOfAllTargetsOrOfOne) {
    const std::vector<std::uint64_t> empty_ids = {1002, 1001, 1000};
    std::vector<std::uint64_t> newest_100 = empty_ids;
    const auto rest = descending(250, 97);
    newest_100.insert(newest_100.end(), rest.begin(), rest.end());

    const struct {
        const char* what;
        json args;
        std::vector<std::uint64_t> starts;
    } cases[] = {
        {"no arguments: 100 of all targets", json::object(), newest_100},
        {"limit 200",
         {{"limit", 200}},
         [&] {
             // Limit 200 takes the three empty-id events and 197 more, from 250 down to 54.
             auto starts = empty_ids;
             const auto more = descending(250, 197);
             starts.insert(starts.end(), more.begin(), more.end());
             return starts;
         }()},
        {"limit 0", {{"limit", 0}}, {}},
        {"empty target id", {{"targetId", ""}}, empty_ids},
        {"one target", {{"targetId", "a"}, {"limit", 3}}, {250, 248, 246}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(column(ok(driver->call("get_events", c.args)), "start_ts"), c.starts) << c.what;
    }
    // An empty target id selects exactly the three empty-id events. The full text pins field
    // order, nulls and the stored detail text.
    const auto line = driver->call("get_events", {{"targetId", ""}});
    EXPECT_EQ(
        line.text,
        R"({"ok":[{"id":253,"target_id":"","event_type":"down","start_ts":1002,"end_ts":null,"duration_secs":null,"detail":"连续 3 次失败"},)"
        R"({"id":252,"target_id":"","event_type":"down","start_ts":1001,"end_ts":null,"duration_secs":null,"detail":null},)"
        R"({"id":251,"target_id":"","event_type":"up","start_ts":1000,"end_ts":1500,"duration_secs":2,"detail":null}]})");
}

TEST(HistoryWithoutDatabase, EveryQueryAnswersAnEmptyList) {
    Sandbox sandbox;
    // A folder where the database file should be: the open fails and no connection exists.
    fs::create_directories(sandbox.app_folder() / "tavrune.db");
    auto driver = sandbox.start();
    EXPECT_EQ(driver->call("get_events").text, R"({"ok":[]})");
    EXPECT_EQ(driver->call("get_events", {{"targetId", "a"}, {"limit", 5}}).text, R"({"ok":[]})");
    EXPECT_EQ(driver->call("get_probe_results", {{"targetId", "t1"}}).text, R"({"ok":[]})");
    // The argument check still comes first, so an absent targetId is an error even when there is
    // nothing to query.
    EXPECT_EQ(driver->call("get_probe_results", json::object()).value.value("err", ""),
              "invalid args `targetId` for command `get_probe_results`: command get_probe_results missing "
              "required key targetId");
    EXPECT_EQ(driver->finish(), 0);
}
