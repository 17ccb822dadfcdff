// The monitor loop's own cost per probe, without the network: targets of a probe type that
// fails at once, so each probe is the loop's bookkeeping, one insert with its commit and two
// payloads. Beside it the parts alone: the insert with autocommit on a file, and the payloads.
// Rates are of the wall clock: a commit's sync waits for the disk without using the processor.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include "monitor/emit.h"
#include "monitor/probe_loop.h"
#include "storage/database.h"
#include "storage/inserts.h"

namespace fs = std::filesystem;
using namespace tavrune;

namespace {

class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern = (fs::temp_directory_path() / "tavrune-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        m_path = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

class DiscardingSink : public records::EventSink {
public:
    platform::Status emit(std::string_view, std::string json_text) override {
        benchmark::DoNotOptimize(json_text.data());
        return {};
    }
};

void open_into(storage::DbState& db, const fs::path& path) {
    auto connection = storage::open_database(path);
    if (!connection.ok()) {
        throw std::runtime_error(connection.error());
    }
    db.connection.emplace(std::move(connection).value());
}

records::AppConfig offline_targets(int count) {
    records::AppConfig config = records::default_config();
    config.general.fail_threshold = UINT32_MAX;  // no transitions: the common probe
    for (int i = 0; i < count; ++i) {
        records::TargetConfig target;
        target.id = "target-" + std::to_string(i);
        target.address = "127.0.0.1";
        target.probe_type = "none";  // fails before any network activity
        target.interval_secs = 5;
        target.enabled = true;
        config.targets.push_back(target);
    }
    return config;
}

// One cycle of the loop per iteration over `range(0)` targets; `range(1)` 1 with a database
// file, 0 without a connection.
void BM_LoopCyclePerProbe(benchmark::State& state) {
    const int targets = static_cast<int>(state.range(0));
    ScratchFolder folder;
    storage::DbState db;
    if (state.range(1) != 0) {
        open_into(db, folder.path() / "tavrune.db");
    }
    config::AppState app;
    app.replace(offline_targets(targets));
    DiscardingSink sink;
    for (auto _ : state) {
        auto stop = std::make_shared<std::atomic<bool>>(false);
        monitor::probe_loop(app, db, sink, stop, [&stop] { stop->store(true); });
    }
    state.SetItemsProcessed(state.iterations() * targets);
}
BENCHMARK(BM_LoopCyclePerProbe)->Args({100, 1})->Args({100, 0})->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_InsertProbeResultAutocommit(benchmark::State& state) {
    ScratchFolder folder;
    storage::DbState db;
    open_into(db, folder.path() / "tavrune.db");
    records::ProbeResult result{"target-1", true, 12.5, 1700000000000, std::nullopt};
    for (auto _ : state) {
        ++result.timestamp;
        storage::insert_probe_result(db, result);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InsertProbeResultAutocommit)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_TwoPayloadsPerProbe(benchmark::State& state) {
    DiscardingSink sink;
    records::TargetStatus status{"target-1", "192.0.2.1", "tcp", true, 12.5, 0, 1700000000000, std::nullopt};
    for (auto _ : state) {
        monitor::emit_probe_event(sink, status.target_id, true, status.last_latency_ms, status.last_probe_ts);
        benchmark::DoNotOptimize(monitor::emit_target_status(sink, status));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TwoPayloadsPerProbe)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
