// The command driver killed with SIGKILL at random moments, again and again on the same data
// folder: while it monitors twenty loopback targets that fail and recover, and while it saves two
// configurations in turn. After every kill the database passes its integrity check and has lost
// no row it had committed, and "config.json" holds one whole configuration.
//
// TAVRUNE_CRASH_ROUNDS sets the number of kills per test (20), TAVRUNE_CRASH_SEED the seed.

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "records/config_json.h"
#include "sandbox.h"
#include "support/loopback_listener.h"

namespace fs = std::filesystem;
using nlohmann::json;
using tavrune::test::Sandbox;

namespace {

// Once the next save removes the temporary files that interrupted saves left, this turns on the
// check that they do not pile up; until then their count is only printed.
constexpr bool interrupted_saves_cleaned_up = false;

constexpr int target_count = 20;

int setting(const char* name, int fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::atoi(value) : fallback;
}

std::mt19937 seeded_random() {
    const auto seed =
        static_cast<unsigned>(setting("TAVRUNE_CRASH_SEED", static_cast<int>(std::random_device{}())));
    std::cout << "TAVRUNE_CRASH_SEED=" << seed << std::endl;
    return std::mt19937(seed);
}

json tcp_target(const std::string& id, std::uint16_t port, const std::string& group) {
    return {{"id", id},       {"address", "127.0.0.1"}, {"probe_type", "tcp"}, {"port", port},
            {"url", nullptr}, {"interval_secs", 1},     {"enabled", true},     {"group", group}};
}

json config_with(json targets, const std::string& theme) {
    return {
        {"general",
         {{"theme", theme},
          {"language", "zh-CN"},
          {"auto_start", false},
          {"probe_interval_secs", 5},
          {"fail_threshold", 1},
          {"recover_threshold", 2}}},
        {"targets", std::move(targets)},
        {"alert",
         {{"desktop_notify", true}, {"sound", true}, {"webhook_url", nullptr}, {"webhook_type", "wecom"}}}};
}

// The pretty text the program writes for `config`.
std::string file_text_of(const json& config) {
    const auto read = tavrune::records::app_config_from_value(config);
    EXPECT_TRUE(read) << read.error();
    return tavrune::records::app_config_to_pretty_json(*read);
}

struct RowCounts {
    std::int64_t probes = 0;
    std::int64_t events = 0;
};

// Opens the database as the next start would (rolling back what a kill left half done), checks
// its integrity and counts its rows.
RowCounts check_database(const fs::path& path) {
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close);
    EXPECT_EQ(opened, SQLITE_OK) << sqlite3_errmsg(raw);
    std::string integrity;
    RowCounts counts;
    const auto query = [&](const char* sql, auto read) {
        sqlite3_stmt* statement = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db.get(), sql, -1, &statement, nullptr), SQLITE_OK)
            << sqlite3_errmsg(db.get());
        while (sqlite3_step(statement) == SQLITE_ROW) {
            read(statement);
        }
        sqlite3_finalize(statement);
    };
    query("PRAGMA integrity_check",
          [&](sqlite3_stmt* s) { integrity += reinterpret_cast<const char*>(sqlite3_column_text(s, 0)); });
    query("SELECT count(*) FROM probe_results",
          [&](sqlite3_stmt* s) { counts.probes = sqlite3_column_int64(s, 0); });
    query("SELECT count(*) FROM events",
          [&](sqlite3_stmt* s) { counts.events = sqlite3_column_int64(s, 0); });
    EXPECT_EQ(integrity, "ok");
    return counts;
}

// Temporary files of interrupted saves beside "config.json".
int leftover_count(const fs::path& folder) {
    int count = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const auto name = entry.path().filename().string();
        if (name.starts_with(".config.json.") && name.ends_with(".tmp")) {
            ++count;
        }
    }
    return count;
}

void kill_now(tavrune::test::DriverSession& driver) {
    ASSERT_EQ(::kill(driver.pid(), SIGKILL), 0);
    EXPECT_EQ(driver.finish(), 128 + SIGKILL);
}

}  // namespace

TEST(CrashSafety, KilledWhileMonitoringKeepsEveryCommittedRow) {
    auto random = seeded_random();
    const int rounds = setting("TAVRUNE_CRASH_ROUNDS", 20);
    Sandbox sandbox;
    std::vector<std::unique_ptr<tavrune::test::LoopbackListener>> listeners;
    std::map<std::string, std::pair<tavrune::test::LoopbackListener*, bool>> by_id;  // and whether open
    json targets = json::array();
    for (int i = 0; i < target_count; ++i) {
        listeners.push_back(std::make_unique<tavrune::test::LoopbackListener>(i % 2 == 0));
        const std::string id = "t" + std::to_string(i);
        by_id[id] = {listeners.back().get(), i % 2 == 0};
        targets.push_back(tcp_target(id, listeners.back()->port(), "g"));
    }
    const json config = config_with(targets, "dark");
    {
        auto driver = sandbox.start();
        ASSERT_EQ(driver->call("save_config", {{"config", config}}).text, R"({"ok":null})");
        EXPECT_EQ(driver->finish(), 0);
    }
    const auto config_file = sandbox.app_folder() / "config.json";
    const auto database = sandbox.app_folder() / "tavrune.db";
    const std::string saved = tavrune::test::read_text(config_file);
    ASSERT_EQ(saved, file_text_of(config));

    RowCounts before = check_database(database);
    std::uniform_int_distribution<int> kill_after(1, 2 * target_count);
    std::uniform_int_distribution<int> extra_us(0, 20000);
    std::bernoulli_distribution toggle(0.25);
    std::int64_t downs_and_ups = 0;
    int interrupted_writes = 0;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        auto driver = sandbox.start();
        ASSERT_EQ(driver->call("start_monitoring").text, R"({"ok":null})");
        // Every event up to the kill, in order. A probe is reported after its row is committed; a
        // transition's row is committed before the probe that caused it is reported.
        const int probes_wanted = kill_after(random);
        int probes_seen = 0;
        int transitions_committed = 0;
        std::set<std::string> pending_transition;
        while (probes_seen < probes_wanted) {
            const auto line = driver->wait_event([](const json&) { return true; });
            ASSERT_TRUE(line) << driver->stderr_text();
            const auto name = line->value["event"].get<std::string>();
            const std::string id = line->value["payload"].value("target_id", "");
            if (name == "tavrune-alert") {
                pending_transition.insert(id);
            } else if (name == "tavrune-probe") {
                ++probes_seen;
                transitions_committed += static_cast<int>(pending_transition.erase(id));
                // The targets fail and recover as the run goes on.
                if (toggle(random)) {
                    auto& [listener, open] = by_id.at(id);
                    open = !open;
                    listener->set_open(open);
                }
            }
        }
        // A moment somewhere in the inserts that follow.
        std::this_thread::sleep_for(std::chrono::microseconds(extra_us(random)));
        kill_now(*driver);

        // A journal left behind means the kill caught a write half done.
        interrupted_writes += fs::exists(database.string() + "-journal") ? 1 : 0;
        const RowCounts after = check_database(database);
        EXPECT_GE(after.probes, before.probes + probes_seen);
        EXPECT_GE(after.events, before.events + transitions_committed);
        downs_and_ups += after.events - before.events;
        before = after;
        EXPECT_EQ(tavrune::test::read_text(config_file), saved);
        if (HasFatalFailure()) {
            return;
        }
    }
    std::cout << rounds << " kills, " << interrupted_writes << " during a write; " << before.probes
              << " probe rows, " << before.events << " events" << std::endl;
    // The run did what it is meant to test: rows were written and targets went down and up.
    EXPECT_GT(before.probes, rounds);
    EXPECT_GT(downs_and_ups, 0);
}

TEST(CrashSafety, KilledWhileSavingLeavesOneWholeConfiguration) {
    auto random = seeded_random();
    const int rounds = setting("TAVRUNE_CRASH_ROUNDS", 20);
    Sandbox sandbox;
    // Two configurations of different sizes, so a file cut short or mixed shows.
    json many = json::array();
    for (int i = 0; i < 50; ++i) {
        many.push_back(tcp_target("many-" + std::to_string(i), static_cast<std::uint16_t>(1000 + i), "一组"));
    }
    const std::array configs{config_with(many, "light"),
                             config_with(json::array({tcp_target("one", 9, "b")}), "dark")};
    const std::array texts{file_text_of(configs[0]), file_text_of(configs[1])};
    const auto config_file = sandbox.app_folder() / "config.json";
    const auto save = [&](std::size_t i) {
        return json{{"cmd", "save_config"}, {"args", {{"config", configs[i % 2]}}}};
    };
    {
        auto driver = sandbox.start();
        ASSERT_EQ(driver->call("save_config", {{"config", configs[0]}}).text, R"({"ok":null})");
        EXPECT_EQ(driver->finish(), 0);
    }

    std::uniform_int_distribution<int> kill_after(0, 8);
    std::uniform_int_distribution<int> extra_us(0, 5000);
    int most_leftovers = 0;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        auto driver = sandbox.start();
        // What the last run left is what this one starts with.
        const std::string found = tavrune::test::read_text(config_file);
        ASSERT_TRUE(found == texts[0] || found == texts[1]) << found.size() << " bytes:\n"
                                                            << found.substr(0, 300);
        const json current = driver->call("get_config").value["ok"];
        EXPECT_EQ(file_text_of(current), found);

        if (interrupted_saves_cleaned_up) {
            ASSERT_EQ(driver->call("save_config", {{"config", configs[round % 2]}}).text, R"({"ok":null})");
            EXPECT_EQ(leftover_count(sandbox.app_folder()), 0);
        }
        // Saves in turn, more queued than are waited for, so the kill finds one under way.
        const int answers_wanted = kill_after(random);
        for (int i = 0; i < answers_wanted + 5; ++i) {
            driver->send(save(static_cast<std::size_t>(i)));
        }
        for (int i = 0; i < answers_wanted; ++i) {
            const auto answer = driver->next_answer();
            ASSERT_TRUE(answer) << driver->stderr_text();
            ASSERT_EQ(answer->text, R"({"ok":null})");
        }
        std::this_thread::sleep_for(std::chrono::microseconds(extra_us(random)));
        kill_now(*driver);

        const std::string left = tavrune::test::read_text(config_file);
        EXPECT_TRUE(left == texts[0] || left == texts[1]) << left.size() << " bytes";
        most_leftovers = std::max(most_leftovers, leftover_count(sandbox.app_folder()));
        if (HasFatalFailure()) {
            return;
        }
    }
    std::cout << "temporary files left by interrupted saves, at most: " << most_leftovers << std::endl;
}
