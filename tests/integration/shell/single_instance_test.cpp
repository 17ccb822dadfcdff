/*
 * Checks, through a helper program started in "instance" mode on a private session bus, that only
 * one start of the shell stays running. Each test starts helpers with `start`, which merges the
 * private bus's environment with per-test overrides, and then reads their stdout lines. A helper
 * prints "role primary" or "role secondary", and the primary prints "handover " followed by JSON
 * when a later start passes it its arguments and folder. The time bounds come from the shell's own
 * name-request and hand-over time-outs.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "helper_process.h"
#include "private_bus.h"
#include "shell/single_instance.h"
#include "support/temp_dir.h"

using namespace tavrune::test;
using tavrune::shell::hand_over_timeout;
using tavrune::shell::name_request_timeout;

namespace {

bool starts_with(const std::string& line, const std::string& prefix) {
    // Searching backwards from position 0 can only match at the start, so "handover {…}" matches
    // "handover " but "x handover " does not.
    return line.rfind(prefix, 0) == 0;
}

class ShellSingleInstance : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test gets a bus of its own, so a name owned in one test never turns another test's
        // start into a secondary.
        if (auto reason = PrivateBus::unavailable()) {
            GTEST_SKIP() << *reason;
        }
        m_bus = std::make_unique<PrivateBus>();
    }

    // Warnings reach standard output, without colours.
    std::map<std::string, std::string> environment() const {
        // The bus address sends every helper to this test's private bus instead of the user's
        // session bus.
        return {{"DBUS_SESSION_BUS_ADDRESS", m_bus->address()},
                {"DISPLAY", ""},
                {"TAVRUNE_LOG", "warn"},
                {"NO_COLOR", "1"}};
    }

    // Runs the helper as `SHELL_TEST_HELPER instance <args>`; a key in `env` replaces the default
    // of the same key, as the no-bus test does with DBUS_SESSION_BUS_ADDRESS.
    std::unique_ptr<HelperProcess> start(const std::vector<std::string>& args,
                                         std::map<std::string, std::string> env = {}) {
        std::vector<std::string> argv{SHELL_TEST_HELPER, "instance"};
        argv.insert(argv.end(), args.begin(), args.end());
        auto merged = environment();
        for (auto& [key, value] : env) {
            merged[key] = value;
        }
        return std::make_unique<HelperProcess>(argv, merged);
    }

private:
    std::unique_ptr<PrivateBus> m_bus;
};

// The longest a later start may take: the name request, then the hand-over.
constexpr auto start_bound = name_request_timeout + hand_over_timeout;

}  // namespace

TEST_F(ShellSingleInstance, ASecondStartHandsItsArgumentsAndFolderOverAndEnds) {
    auto first = start({});
    // The second start must wait until the first owns the name, or both would race for the primary
    // role.
    ASSERT_EQ(first->next_line(), "role primary") << first->error_text();

    TempDir folder;
    // Started from another folder, with an option, spaces, CJK text and a byte that is no UTF-8.
    HelperProcess second({"/bin/sh", "-c", "cd \"$1\" && shift && exec \"$@\"", "sh", folder.path().string(),
                          SHELL_TEST_HELPER, "instance", "--flag", "参数 带空格", "\xff"},
                         environment());
    // A secondary exits on its own with status 0 once the hand-over is done, within the
    // name-request time-out plus the hand-over time-out.
    EXPECT_EQ(second.wait_exit(start_bound), 0);
    EXPECT_EQ(second.next_line(), "role secondary") << second.error_text();

    const auto handover =
        first->wait_line([](const std::string& line) { return starts_with(line, "handover "); });
    ASSERT_TRUE(handover);
    // The JSON payload is the rest of the line after the "handover " prefix.
    const auto given = nlohmann::json::parse(handover->substr(std::string("handover ").size()));
    // The folder's path is resolved before comparing, since the path TempDir gives may pass
    // through links.
    EXPECT_EQ(given["cwd"], std::filesystem::canonical(folder.path()).string());
    // The helper's own path and "instance" arrive as well, and the byte that is not UTF-8 arrives
    // replaced by the three bytes given last.
    const std::vector<std::string> expected{SHELL_TEST_HELPER, "instance", "--flag", "参数 带空格",
                                            "\xEF\xBF\xBD"};
    EXPECT_EQ(given["args"].get<std::vector<std::string>>(), expected);
}

TEST_F(ShellSingleInstance, ASecondStartWhileTheFirstIsBlockedGivesUpAfterTheHandOverTimeOutWithAWarning) {
    // With "--block" the primary does not take part in the hand-over, so the second start can only
    // give up.
    auto first = start({"--block"});
    ASSERT_EQ(first->next_line(), "role primary") << first->error_text();

    const auto started = std::chrono::steady_clock::now();
    auto second = start({});
    // Without its time-outs it would wait for ever; the margin is for starting a sanitizer build
    // on a busy machine, which alone can take longer than the time-outs.
    ASSERT_EQ(second->wait_exit(start_bound * 5), 0);
    const auto took = std::chrono::steady_clock::now() - started;
    // It waited for the whole hand-over time-out, then gave up.
    EXPECT_GE(took, hand_over_timeout);
    const auto warning = second->wait_line([](const std::string& line) {
        return line.find(" WARN ") != std::string::npos &&
               line.find("cannot hand this start over to the running instance: ") != std::string::npos;
    });
    EXPECT_TRUE(warning) << testing::PrintToString(second->lines());
    EXPECT_TRUE(second->wait_line([](const std::string& line) { return line == "role secondary"; }));
}

TEST_F(ShellSingleInstance, TwoStartsAtOnceMakeOnePrimaryThatGetsTheOther) {
    // Both start before either has a role, so they really do compete for the name.
    auto a = start({});
    auto b = start({});
    const auto role_a = a->next_line();
    const auto role_b = b->next_line();
    ASSERT_TRUE(role_a && role_b) << a->error_text() << b->error_text();
    // Exactly one wins: the two role lines must differ.
    ASSERT_NE(*role_a, *role_b);
    auto& primary = *role_a == "role primary" ? a : b;
    auto& secondary = *role_a == "role primary" ? b : a;
    EXPECT_EQ(secondary->wait_exit(start_bound), 0);
    EXPECT_TRUE(primary->wait_line([](const std::string& line) { return starts_with(line, "handover "); }));
}

TEST_F(ShellSingleInstance, AReleasedNameGoesToTheNextStart) {
    auto first = start({});
    ASSERT_EQ(first->next_line(), "role primary") << first->error_text();
    // The primary gives up the name but keeps running, so the next start becomes primary even
    // though the first has not exited.
    first->write_line("release");
    ASSERT_EQ(first->next_line(), "released");

    auto next = start({});
    EXPECT_EQ(next->next_line(), "role primary") << next->error_text();
}

TEST_F(ShellSingleInstance, WithoutASessionBusEveryStartIsThePrimary) {
    TempDir dir;
    const std::map<std::string, std::string> no_bus{
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir.path() / "absent").string()}};
    auto first = start({}, no_bus);
    auto second = start({}, no_bus);
    for (auto* process : {first.get(), second.get()}) {
        EXPECT_TRUE(process->wait_line([](const std::string& line) { return line == "role primary"; }))
            << testing::PrintToString(process->lines()) << process->error_text();
        // Closing stdin is what lets each helper finish, and it must then exit with status 0.
        process->close_input();
        EXPECT_EQ(process->wait_exit(), 0);
    }
}
