// The history queries and a plain command, each through the dispatcher as the page calls them,
// on a database a user reaches: fifty targets, one million probe results and a hundred thousand
// events.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "commands/invoke_handler.h"
#include "config/app_state.h"
#include "records/event_sink.h"
#include "storage/database.h"
#include "storage/db_state.h"

namespace {

using namespace tavrune;

// Every probe and event row goes to a target by index modulo 50, so target-3 gets one row in
// fifty: 20,000 probe results and 2,000 events.
constexpr int probe_rows = 1'000'000;
constexpr int event_rows = 100'000;
constexpr int targets = 50;

// Drops whatever the dispatcher emits and returns an empty status, so no command fails on
// emitting.
class NullSink final : public records::EventSink {
public:
    platform::Status emit(std::string_view, std::string) override { return {}; }
};

// Runs a statement that returns no rows and turns any SQLite failure into an exception carrying
// the connection's message.
void exec(sqlite3* db, const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
        throw std::runtime_error(sqlite3_errmsg(db));
    }
}

void fill(sqlite3* db) {
    // All inserts share one transaction, committed at the end, so a million rows do not each pay
    // for their own commit.
    exec(db, "BEGIN");
    sqlite3_stmt* probe = nullptr;
    sqlite3_prepare_v2(
        db,
        "INSERT INTO probe_results (target_id, success, latency_ms, timestamp, error) VALUES (?, ?, ?, ?, ?)",
        -1, &probe, nullptr);
    for (int i = 0; i < probe_rows; ++i) {
        const std::string id = "target-" + std::to_string(i % targets);
        // One probe in seven fails: i = 14 gets no latency and the error text, while i = 15
        // succeeds with 10 + 15 % 90 = 25 ms and a null error.
        const bool success = i % 7 != 0;
        // SQLITE_TRANSIENT makes SQLite copy the id, which dies with this iteration; the literals
        // below use SQLITE_STATIC because they live for the whole run.
        sqlite3_bind_text(probe, 1, id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(probe, 2, success ? 1 : 0);
        if (success)
            sqlite3_bind_double(probe, 3, 10.0 + i % 90);
        else
            sqlite3_bind_null(probe, 3);
        // Probe timestamps are 500 ms apart, so the million rows cover 500,000,000 ms after the
        // base.
        sqlite3_bind_int64(probe, 4, 1'700'000'000'000 + i * 500LL);
        if (success)
            sqlite3_bind_null(probe, 5);
        else
            sqlite3_bind_text(probe, 5, "connection timed out", -1, SQLITE_STATIC);
        sqlite3_step(probe);
        // Resetting lets the same prepared statement run again with the next row's bindings.
        sqlite3_reset(probe);
    }
    sqlite3_finalize(probe);
    sqlite3_stmt* event = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO events (target_id, event_type, start_ts, end_ts, duration_secs, detail) "
                       "VALUES (?, ?, ?, NULL, NULL, ?)",
                       -1, &event, nullptr);
    for (int i = 0; i < event_rows; ++i) {
        const std::string id = "target-" + std::to_string(i % targets);
        // Events alternate down and up, with a fixed detail text for each kind and no end or
        // duration.
        const bool down = i % 2 == 0;
        sqlite3_bind_text(event, 1, id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(event, 2, down ? "down" : "up", -1, SQLITE_STATIC);
        // The LL suffix keeps the product in 64 bits: at i = 99,999 it is about 5,000,000,000,
        // beyond a 32-bit int.
        sqlite3_bind_int64(event, 3, 1'700'000'000'000 + i * 50'000LL);
        sqlite3_bind_text(event, 4, down ? "连续 3 次失败" : "自动恢复", -1, SQLITE_STATIC);
        sqlite3_step(event);
        sqlite3_reset(event);
    }
    sqlite3_finalize(event);
    exec(db, "COMMIT");
}

// One database for every benchmark of the run, in a temporary folder removed at exit.
struct Fixture {
    std::filesystem::path folder;
    commands::StateManager states;
    commands::AppHandle app;

    Fixture() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tavrune-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        folder = pattern;
        auto connection = storage::open_database(folder / "tavrune.db");
        if (!connection)
            throw std::runtime_error(connection.error());
        // The rows are written through the raw handle before the connection moves into the shared
        // state that the commands read.
        fill(connection->handle());
        auto db = std::make_shared<storage::DbState>();
        db->connection.emplace(std::move(connection).value());
        states.manage_shared(std::move(db));
        states.manage<config::AppState>();
        app = {&states, std::make_shared<NullSink>()};
    }
    ~Fixture() {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

// Built on the first call, which comes before the first timed loop, so the fill is never part of a
// measured time; the destructor runs at program exit.
Fixture& fixture() {
    static Fixture instance;
    return instance;
}

void run(benchmark::State& state, const commands::CommandRequest& request, std::size_t expected_rows) {
    auto& f = fixture();
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto answer = commands::dispatch(f.app, request);
        // A missing or failed answer marks the benchmark as errored and stops it, so failures are
        // never timed.
        if (!answer || !answer->is_ok()) {
            state.SkipWithError("the command failed");
            return;
        }
        // Only the last iteration's answer size is kept and reported.
        bytes = answer->text.size();
        benchmark::DoNotOptimize(answer);
    }
    // Each expected row must account for at least ten bytes of answer text, so 200 rows need 2,000
    // bytes; a zero skips the check, as for the configuration.
    if (expected_rows > 0 && bytes < expected_rows * 10)
        state.SkipWithError("fewer rows than expected");
    state.counters["answer_bytes"] = static_cast<double>(bytes);
}

void BM_GetProbeResults200(benchmark::State& state) {
    run(state, {"get_probe_results", nlohmann::json{{"targetId", "target-3"}, {"limit", 200}}}, 200);
}

// Draws from all 100,000 events, while the next benchmark draws only from target-3's 2,000.
void BM_GetEvents100AllTargets(benchmark::State& state) {
    run(state, {"get_events", nlohmann::json{{"limit", 100}}}, 100);
}

void BM_GetEvents100OneTarget(benchmark::State& state) {
    run(state, {"get_events", nlohmann::json{{"targetId", "target-3"}, {"limit", 100}}}, 100);
}

void BM_GetConfig(benchmark::State& state) {
    run(state, {"get_config", nlohmann::json::object()}, 0);
}

}  // namespace

BENCHMARK(BM_GetProbeResults200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetEvents100AllTargets)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetEvents100OneTarget)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetConfig)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
