/*
 * Runs the monitor's probe loop against loopback listeners with a database in a temporary folder,
 * a recording sink and a scripted sleep, and compares one merged timeline per run. The Harness
 * joins three sources: the sink forwards each emitted event to note_event, the sleep callback
 * notes a pause and runs the test's script, and before every line a RowWatcher pulls the rows
 * committed since the last look through its own connection. So each row appears just before the
 * first event or pause that followed its commit. The script, run at each pause, opens or closes
 * listeners, replaces the configuration or sets the shared stop flag, and that is how every test
 * steers the loop.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "monitor/probe_loop.h"
#include "platform/unique_fd.h"
#include "storage/database.h"
#include "support/loopback_listener.h"
#include "support/recording_sink.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"

namespace fs = std::filesystem;
using nlohmann::json;
using tavrune::records::AppConfig;
using tavrune::records::TargetConfig;
using tavrune::test::LoopbackListener;
using tavrune::test::RecordingSink;
using tavrune::test::TempDir;
using tavrune::test::wait_for;
namespace monitor = tavrune::monitor;
namespace storage = tavrune::storage;
using Lines = std::vector<std::string>;

namespace {

sockaddr_in loopback_address(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

TargetConfig tcp_target(std::string id, std::uint16_t port, std::uint64_t interval_secs, bool enabled = true,
                        std::string address = "127.0.0.1") {
    TargetConfig target;
    target.id = std::move(id);
    target.address = std::move(address);
    target.probe_type = "tcp";
    target.port = port;
    target.interval_secs = interval_secs;
    target.enabled = enabled;
    return target;
}

// Starts from default_config, so every general setting except fail_threshold keeps its default
// value; the threshold is 3 unless a test passes another.
AppConfig config_with(std::vector<TargetConfig> targets, std::uint32_t fail_threshold = 3) {
    AppConfig config = tavrune::records::default_config();
    config.general.fail_threshold = fail_threshold;
    config.targets = std::move(targets);
    return config;
}

// Reads the rows the loop writes through a second connection, so rows and events can be put in
// one timeline.
class RowWatcher {
public:
    // sqlite3_open creates the file if it does not exist; in a Harness without a database the file
    // then holds no tables, so every read prepares nothing and adds no lines.
    explicit RowWatcher(const fs::path& path) {
        sqlite3* raw = nullptr;
        sqlite3_open(path.c_str(), &raw);
        m_db.reset(raw);
    }

    // Appends only rows whose id is above the last one already seen: probe rows first, then event
    // rows. For example, after probe row 3 has been read m_last_probe is 3, and the next call asks
    // for id > 3.
    void collect(Lines& out) {
        read(
            "SELECT id, 'row ' || target_id || ' ' || CASE success WHEN 1 THEN 'ok' ELSE 'fail' END "
            "FROM probe_results WHERE id > ? ORDER BY id",
            m_last_probe, out);
        // start_ts is the last word of the line, which strip_ts cuts off; " (end set)" is added
        // only when end_ts or duration_secs is not null.
        read(
            "SELECT id, 'event-row ' || target_id || ' ' || event_type || ' ' || detail || ' ' || start_ts "
            "|| CASE WHEN end_ts IS NULL AND duration_secs IS NULL THEN '' ELSE ' (end set)' END "
            "FROM events WHERE id > ? ORDER BY id",
            m_last_event, out);
    }

private:
    // Binds the last id seen as the lower bound and moves it forward with each row, so the next
    // call picks up after the newest row. A failed prepare means the table does not exist, and the
    // call adds nothing.
    void read(const char* sql, std::int64_t& last, Lines& out) {
        sqlite3_stmt* raw = nullptr;
        if (sqlite3_prepare_v2(m_db.get(), sql, -1, &raw, nullptr) != SQLITE_OK)
            return;  // no table: no rows
        storage::StatementHandle statement(raw);
        sqlite3_bind_int64(raw, 1, last);
        while (sqlite3_step(raw) == SQLITE_ROW) {
            last = sqlite3_column_int64(raw, 0);
            out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(raw, 1)));
        }
    }

    // Column 0 of each query is the row id, column 1 the timeline text; both counters start at 0,
    // so the first collect reads every row.
    storage::ConnectionHandle m_db;
    std::int64_t m_last_probe = 0;
    std::int64_t m_last_event = 0;
};

// Runs the loop with a database in a temporary folder, a recording sink and a fake one-second
// sleep, and writes one timeline of rows, events and sleeps. Event lines check what every
// payload must hold, so the expected timelines can stay short.
struct Harness {
    TempDir dir;
    // Initialised from dir, which is declared first and so built first; moving this field above
    // dir would read an unbuilt TempDir.
    fs::path db_path = dir.path() / "tavrune.db";
    // Holds no connection unless the constructor opens one, which is how a test runs the loop
    // without a database.
    storage::DbState db;
    tavrune::config::AppState app;
    RecordingSink sink;
    // The loop receives its own copy of this pointer; a test that wants a second run must install
    // a fresh flag, since the first run leaves this one set.
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    std::unique_ptr<RowWatcher> rows;
    // Guards timeline and the row reads, because in the stop test the loop notes lines on its own
    // thread while the test thread calls lines().
    std::mutex mutex;
    Lines timeline;
    // Counts calls of the sleep callback across the run; on_sleep receives the new count, so 1
    // means the first second of pause.
    int sleeps = 0;
    std::function<void(int)> on_sleep;  // called after the n-th second of pause
    std::function<void(const json&)> on_status;
    // The newest status payload per target id, used to check alert timestamps and read last_error
    // after a run.
    std::map<std::string, json> last_status;
    std::vector<std::uint64_t> alert_times;

    // When the database fails to open, the failure is recorded and db keeps no connection, as in
    // the no-database case.
    explicit Harness(bool with_database = true) {
        if (with_database) {
            auto connection = storage::open_database(db_path);
            EXPECT_TRUE(connection.ok());
            if (connection.ok())
                db.connection.emplace(std::move(connection).value());
        }
        rows = std::make_unique<RowWatcher>(db_path);
        // Every sink emit, whatever its name, goes through note_event, so each event becomes one
        // timeline line.
        sink.on_emit = [this](std::string_view name, const std::string& text) { note_event(name, text); };
    }

    // Each pause notes "sleep", bumps the count and then runs on_sleep, so a change the script
    // makes is seen by the loop only after this pause. The final note({}) adds no line; it only
    // collects rows written after the last event.
    void run() {
        monitor::probe_loop(app, db, sink, stop, [this] {
            note("sleep");
            ++sleeps;
            if (on_sleep)
                on_sleep(sleeps);
        });
        note({});
    }

    // The script stops the loop after `cycles` seconds of pause.
    void stop_after_sleeps(int count) {
        // Sets the flag once the count reaches count: with 6 the loop stops at its sixth second of
        // pause.
        on_sleep = [this, count](int n) {
            if (n >= count)
                stop->store(true);
        };
    }

    // Returns a copy taken under the lock, so the caller can compare it while the loop thread is
    // still writing.
    Lines lines() {
        std::lock_guard lock(mutex);
        return timeline;
    }

private:
    // Rows are collected before the line is added, so a row committed before this event or pause
    // precedes it; an empty line only flushes rows.
    void note(const std::string& line) {
        std::lock_guard lock(mutex);
        rows->collect(timeline);
        if (!line.empty())
            timeline.push_back(line);
    }

    // Checks the pairing rules of each payload: a probe has a latency exactly when it succeeded; a
    // status has a null last latency exactly when last_error is a string; an up alert has a
    // latency and a down alert none. An unknown name fails the test and still flushes rows through
    // note("").
    void note_event(std::string_view name, const std::string& text) {
        const json payload = json::parse(text);
        std::string line;
        if (name == "tavrune-probe") {
            const bool ok = payload.at("success").get<bool>();
            EXPECT_EQ(payload.at("latency_ms").is_number(), ok) << text;
            line = "probe " + payload.at("target_id").get<std::string>() + (ok ? " ok" : " fail");
        } else if (name == "tavrune-target-status") {
            const bool failed = payload.at("last_error").is_string();
            EXPECT_EQ(payload.at("last_latency_ms").is_null(), failed) << text;
            line = "status " + payload.at("target_id").get<std::string>() +
                   (payload.at("online").get<bool>() ? " on " : " off ") +
                   std::to_string(payload.at("fail_count").get<std::uint32_t>()) + " " +
                   payload.at("address").get<std::string>();
            last_status[payload.at("target_id").get<std::string>()] = payload;
            if (on_status)
                on_status(payload);
        } else if (name == "tavrune-alert") {
            const bool up = payload.at("event_type") == "up";
            EXPECT_EQ(payload.at("latency_ms").is_number(), up) << text;
            // The alert follows the status of the same probe.
            const auto& status = last_status[payload.at("target_id").get<std::string>()];
            // The status noted just before, for the same target, must carry the same probe
            // timestamp as the alert.
            EXPECT_EQ(payload.at("timestamp"), status.at("last_probe_ts")) << text;
            alert_times.push_back(payload.at("timestamp").get<std::uint64_t>());
            line = "alert " + payload.at("target_id").get<std::string>() + " " +
                   payload.at("target_address").get<std::string>() + " " +
                   payload.at("event_type").get<std::string>() + " " +
                   payload.at("message").get<std::string>();
        } else {
            ADD_FAILURE() << "unexpected event " << name;
        }
        note(line);
    }
};

// The event row's start time is the alert's timestamp; the timeline carries it at the end.
std::string strip_ts(const std::string& line) {
    // Only event-row lines change; everything from the last space on goes, so "event-row a down 连续
    // 1 次失败 123" keeps all but " 123".
    if (line.rfind("event-row ", 0) != 0)
        return line;
    return line.substr(0, line.rfind(' '));
}

Lines without_event_ts(const Lines& lines) {
    Lines out;
    for (const auto& line : lines) out.push_back(strip_ts(line));
    return out;
}

}  // namespace

// One target through a scripted life: in cycle n the listener is open when script[n] is 'u'.
struct ThresholdCase {
    // The name labels the test instance; threshold becomes fail_threshold; script has one letter
    // per cycle; expected is the timeline with event timestamps cut off.
    const char* name;
    std::uint32_t threshold;
    std::string script;
    Lines expected;
};

// Lets gtest print a failing parameter by its name instead of as raw bytes.
void PrintTo(const ThresholdCase& c, std::ostream* out) {
    *out << c.name;
}

class MonitorTransitions : public ::testing::TestWithParam<ThresholdCase> {};

// script[0] sets the listener for the first cycle; after the n-th pause cycle n+1 uses script[n],
// and once n reaches the script length the loop stops. "uddddu" therefore gives six cycles and six
// pauses.
TEST_P(MonitorTransitions, RowsAndEventsInOrder) {
    const auto& c = GetParam();
    LoopbackListener listener;
    Harness h;
    h.app.replace(config_with({tcp_target("a", listener.port(), 1)}, c.threshold));
    listener.set_open(c.script[0] == 'u');
    h.on_sleep = [&](int n) {
        if (n >= static_cast<int>(c.script.size())) {
            h.stop->store(true);
        } else {
            listener.set_open(c.script[static_cast<std::size_t>(n)] == 'u');
        }
    };
    h.run();
    const Lines lines = h.lines();
    EXPECT_EQ(without_event_ts(lines), c.expected);
    // Each event row starts at the timestamp of the probe its alert reported.
    std::vector<std::uint64_t> row_times;
    // Reads the start time back from each event-row line, in row order, to compare with the alert
    // timestamps collected by note_event.
    for (const auto& line : lines) {
        if (line.rfind("event-row ", 0) == 0)
            row_times.push_back(std::stoull(line.substr(line.rfind(' ') + 1)));
    }
    EXPECT_EQ(row_times, h.alert_times);
}

// In each case the status that flips the target is followed by its alert and its event row, and
// only then by the probe event and a second status for the same probe. With threshold 3 the third
// failure goes down and the first success comes back up. With threshold 0 the first failure goes
// down and the texts say 0, while fail_count still counts 1 and 2.
INSTANTIATE_TEST_SUITE_P(
    Thresholds, MonitorTransitions,
    ::testing::Values(ThresholdCase{"three_down_once_then_up",
                                    3,
                                    "uddddu",
                                    {
                                        "row a ok",
                                        "probe a ok",
                                        "status a on 0 127.0.0.1",
                                        "sleep",  //
                                        "row a fail",
                                        "probe a fail",
                                        "status a on 1 127.0.0.1",
                                        "sleep",
                                        "row a fail",
                                        "probe a fail",
                                        "status a on 2 127.0.0.1",
                                        "sleep",
                                        "row a fail",
                                        "status a off 3 127.0.0.1",
                                        "alert a 127.0.0.1 down 目标 127.0.0.1 连续 3 次探测失败",
                                        "event-row a down 连续 3 次失败",
                                        "probe a fail",
                                        "status a off 3 127.0.0.1",
                                        "sleep",  //
                                        "row a fail",
                                        "probe a fail",
                                        "status a off 4 127.0.0.1",
                                        "sleep",
                                        "row a ok",
                                        "status a on 0 127.0.0.1",
                                        "alert a 127.0.0.1 up 目标 127.0.0.1 已恢复",
                                        "event-row a up 自动恢复",
                                        "probe a ok",
                                        "status a on 0 127.0.0.1",
                                        "sleep",
                                    }},
                      ThresholdCase{"one_first_failure_goes_down",
                                    1,
                                    "dud",
                                    {
                                        "row a fail",
                                        "status a off 1 127.0.0.1",
                                        "alert a 127.0.0.1 down 目标 127.0.0.1 连续 1 次探测失败",
                                        "event-row a down 连续 1 次失败",
                                        "probe a fail",
                                        "status a off 1 127.0.0.1",
                                        "sleep",  //
                                        "row a ok",
                                        "status a on 0 127.0.0.1",
                                        "alert a 127.0.0.1 up 目标 127.0.0.1 已恢复",
                                        "event-row a up 自动恢复",
                                        "probe a ok",
                                        "status a on 0 127.0.0.1",
                                        "sleep",
                                        "row a fail",
                                        "status a off 1 127.0.0.1",
                                        "alert a 127.0.0.1 down 目标 127.0.0.1 连续 1 次探测失败",
                                        "event-row a down 连续 1 次失败",
                                        "probe a fail",
                                        "status a off 1 127.0.0.1",
                                        "sleep",
                                    }},
                      ThresholdCase{"zero_texts_carry_the_threshold_not_the_count",
                                    0,
                                    "dd",
                                    {
                                        "row a fail",
                                        "status a off 1 127.0.0.1",
                                        "alert a 127.0.0.1 down 目标 127.0.0.1 连续 0 次探测失败",
                                        "event-row a down 连续 0 次失败",
                                        "probe a fail",
                                        "status a off 1 127.0.0.1",
                                        "sleep",  //
                                        "row a fail",
                                        "probe a fail",
                                        "status a off 2 127.0.0.1",
                                        "sleep",
                                    }}),
    [](const auto& test_info) { return std::string(test_info.param.name); });

// Targets with intervals 10 and 3 plus a disabled one with interval 1: each cycle probes both
// enabled targets and then pauses 3 seconds, so the disabled interval counts for nothing. Stopping
// at the sixth pause gives exactly two cycles, and "a" is probed in both despite its interval of
// 10.
TEST(ProbeLoop, PausesForTheSmallestEnabledInterval) {
    LoopbackListener listener;
    Harness h;
    h.app.replace(config_with({tcp_target("a", listener.port(), 10), tcp_target("b", listener.port(), 3),
                               tcp_target("off", listener.port(), 1, false)}));
    h.stop_after_sleeps(6);
    h.run();
    const Lines cycle = {"row a ok", "probe a ok", "status a on 0 127.0.0.1",
                         "row b ok", "probe b ok", "status b on 0 127.0.0.1",
                         "sleep",    "sleep",      "sleep"};
    Lines expected = cycle;
    expected.insert(expected.end(), cycle.begin(), cycle.end());
    EXPECT_EQ(h.lines(), expected);
}

// With no targets, or only a disabled one, a cycle pauses five seconds. The target added at the
// first pause is probed after the fifth, then its one-second pause is the sixth, where the loop
// stops.
TEST(ProbeLoop, WithoutEnabledTargetsPausesFiveSeconds) {
    LoopbackListener listener;
    for (bool disabled_target : {false, true}) {
        Harness h;
        h.app.replace(config_with(disabled_target ? std::vector{tcp_target("off", listener.port(), 1, false)}
                                                  : std::vector<TargetConfig>{}));
        // A target enabled during the pause is probed only in the next cycle.
        h.on_sleep = [&](int n) {
            if (n == 1)
                h.app.replace(config_with({tcp_target("a", listener.port(), 1)}));
            if (n == 6)
                h.stop->store(true);
        };
        h.run();
        EXPECT_EQ(h.lines(), (Lines{"sleep", "sleep", "sleep", "sleep", "sleep", "row a ok", "probe a ok",
                                    "status a on 0 127.0.0.1", "sleep"}))
            << (disabled_target ? "one disabled target" : "no target");
    }
}

// Interval 0 becomes a zero time-out, so each probe fails with the error below, while the pause is
// still one second; with the default threshold the target stays online at fail counts 1 and 2.
TEST(ProbeLoop, IntervalZeroProbesWithoutTimeAndPausesOneSecond) {
    LoopbackListener listener;
    Harness h;
    h.app.replace(config_with({tcp_target("a", listener.port(), 0)}));
    h.stop_after_sleeps(2);
    h.run();
    EXPECT_EQ(h.lines(), (Lines{"row a fail", "probe a fail", "status a on 1 127.0.0.1", "sleep",
                                "row a fail", "probe a fail", "status a on 2 127.0.0.1", "sleep"}));
    EXPECT_EQ(h.last_status["a"].at("last_error"), "cannot set a 0 duration timeout");
}

TEST(ProbeLoop, ConfigurationSavedMidCycleCountsFromTheNextCycle) {
    LoopbackListener listener;
    Harness h;
    h.app.replace(config_with({tcp_target("a", listener.port(), 1), tcp_target("b", listener.port(), 1)}));
    // Saved while the first cycle reports "a": "a" moves to an address nobody listens on, "b" is
    // disabled and one failure is enough. Only the next cycle sees it; "a" keeps the address of
    // its first probe in its statuses and its alert names the new one.
    bool saved = false;
    // Fires on the first status of "a", after its probe, so "b" is still probed in that cycle
    // under the old configuration even though the new one disables it.
    h.on_status = [&](const json& status) {
        if (!saved && status.at("target_id") == "a") {
            saved = true;
            h.app.replace(config_with({tcp_target("a", listener.port(), 1, true, "127.0.0.2"),
                                       tcp_target("b", listener.port(), 1, false)},
                                      1));
        }
    };
    h.stop_after_sleeps(2);
    h.run();
    EXPECT_EQ(without_event_ts(h.lines()),
              (Lines{"row a ok", "probe a ok", "status a on 0 127.0.0.1", "row b ok", "probe b ok",
                     "status b on 0 127.0.0.1", "sleep",  //
                     "row a fail", "status a off 1 127.0.0.1",
                     "alert a 127.0.0.2 down 目标 127.0.0.2 连续 1 次探测失败",
                     "event-row a down 连续 1 次失败", "probe a fail", "status a off 1 127.0.0.1", "sleep"}));
}

// The first pass has no database and a working sink, so no row lines appear; the second has a
// database and a sink whose sends fail. The expected timelines show every event still noted and
// the loop going on to its next cycle in both cases.
TEST(ProbeLoop, WithoutDatabaseOrWithFailingSendsTheLoopGoesOn) {
    LoopbackListener listener;
    listener.set_open(false);
    for (bool failing_sink : {false, true}) {
        Harness h(/*with_database=*/failing_sink);
        h.sink.fail_sends = failing_sink;
        h.app.replace(config_with({tcp_target("a", listener.port(), 1)}, 1));
        h.stop_after_sleeps(2);
        h.run();
        Lines expected = {"status a off 1 127.0.0.1",
                          "alert a 127.0.0.1 down 目标 127.0.0.1 连续 1 次探测失败",
                          "probe a fail",
                          "status a off 1 127.0.0.1",
                          "sleep",
                          "probe a fail",
                          "status a off 2 127.0.0.1",
                          "sleep"};
        if (failing_sink) {
            expected = {"row a fail",
                        "status a off 1 127.0.0.1",
                        "alert a 127.0.0.1 down 目标 127.0.0.1 连续 1 次探测失败",
                        "event-row a down 连续 1 次失败",
                        "probe a fail",
                        "status a off 1 127.0.0.1",
                        "sleep",
                        "row a fail",
                        "probe a fail",
                        "status a off 2 127.0.0.1",
                        "sleep"};
        }
        EXPECT_EQ(without_event_ts(h.lines()), expected) << (failing_sink ? "failing sink" : "no database");
    }
}

// The first run takes "a" offline after three failures; the second run's first failure reports it
// online with fail count 1, showing that no state carries over between runs.
TEST(ProbeLoop, ASecondRunStartsWithEveryTargetOnline) {
    LoopbackListener listener;
    listener.set_open(false);
    Harness h;
    h.app.replace(config_with({tcp_target("a", listener.port(), 1)}, 3));
    h.stop_after_sleeps(3);
    h.run();
    ASSERT_EQ(h.last_status["a"].at("online"), false);

    // Cleared without the lock, which holds because no loop thread is running between these runs.
    h.timeline.clear();
    h.sleeps = 0;
    // A fresh flag, because the first run left the old one set.
    h.stop = std::make_shared<std::atomic<bool>>(false);
    h.stop_after_sleeps(1);
    h.run();
    EXPECT_EQ(h.lines(), (Lines{"row a fail", "probe a fail", "status a on 1 127.0.0.1", "sleep"}));

    // A flag already set when the thread starts: nothing at all.
    h.timeline.clear();
    // The second run left its flag set, so this run returns before probing, writing or pausing,
    // and not even a row shows.
    h.run();
    EXPECT_EQ(h.lines(), Lines{});
}

namespace {

// True while some socket of this machine is sending a SYN to 127.0.0.1:port and waits for the
// answer (state SYN_SENT in /proc/net/tcp).
bool connect_pending_to(std::uint16_t port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    char wanted[32];
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X 02", port);
    while (std::getline(table, line)) {
        if (line.find(wanted) != std::string::npos)
            return true;
    }
    return false;
}

}  // namespace

TEST(ProbeLoop, StopDuringAProbeReturnsAfterItsRowAndEvents) {
    // A listener whose queue is full: the kernel drops further SYNs, so a probe's connect hangs
    // until its time-out.
    LoopbackListener listener(true, 0);
    // This connection takes the listener's queue, so the probe's SYN that follows gets no answer
    // and its connect waits until its time-out.
    tavrune::platform::UniqueFd filler(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    auto address = loopback_address(listener.port());
    ASSERT_EQ(::connect(filler.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    Harness h;
    h.app.replace(config_with({tcp_target("a", listener.port(), 1)}));
    std::thread loop([&h] { h.run(); });
    // The result is kept and asserted only after join, because an ASSERT returning with the thread
    // still joinable would end the program. Stop is set while the connect hangs, and the expected
    // lines show the probe finishing with its row, probe event and status, and the loop returning
    // without a pause.
    const bool pending = wait_for([&] { return connect_pending_to(listener.port()); });
    h.stop->store(true);
    loop.join();
    ASSERT_TRUE(pending) << "the probe's connect never showed as pending";
    EXPECT_EQ(h.lines(), (Lines{"row a fail", "probe a fail", "status a on 1 127.0.0.1"}));
    EXPECT_EQ(h.last_status["a"].at("last_error"), "connection timed out");
}
