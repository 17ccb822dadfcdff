/*
 * Checks how RequestRouter answers page calls. Each call passes an access check that takes the
 * command key, the window label and whether the page address is in the program's own origin. It
 * then goes to a shell command set or to the program's handler, and is answered exactly once
 * through a PageRoad. The Router fixture records delivered scripts, program handler calls and
 * access checks. It also queues timer tasks, which answers() runs before returning what was
 * delivered. A separate test pins down how in_origin matches an origin.
 */
#include "shell/request_router.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "shell/reply_script.h"

namespace tavrune::shell {
namespace {

// The program's own origin: scheme and host, with no port or path.
constexpr const char* own = "tavrune://localhost";

struct Router {
    EventHub hub;
    std::vector<std::function<void()>> tasks;
    std::vector<std::string> delivered;
    std::vector<std::string> program_calls;
    std::vector<std::string> access_checks;
    CommandSets sets;
    // Delivered scripts are recorded. Scheduled tasks are kept rather than run, with their delay
    // ignored. Both lambdas capture this, so a Router must stay where it was built.
    std::shared_ptr<PageRoad> road = PageRoad::create(
        [this](const std::string& script) { delivered.push_back(script); },
        [this](std::chrono::milliseconds, std::function<void()> task) { tasks.push_back(std::move(task)); },
        hub);

    RequestRouter make(std::string label = "main") {
        // Registers the shell command plugin:app|version, which answers with the JSON text
        // "1.2.0".
        sets.add("plugin:app|version",
                 [](nlohmann::json, const PendingCall& call) { call.resolve("\"1.2.0\""); });
        // The program handler answers get_config with {} and declines every other name by
        // returning false. Declining still counts as a program call.
        return RequestRouter(
            RouterConfig{std::move(label), own,
                         [this](commands::CommandRequest request, const PendingCall& call) {
                             program_calls.push_back(request.name);
                             // An exact, case-sensitive match, so Get_Config is declined and then
                             // answered as not found.
                             if (request.name != "get_config") {
                                 return false;
                             }
                             call.resolve("{}");
                             return true;
                         },
                         [this](std::string_view key, std::string_view window,
                                bool own_page) -> std::optional<std::string> {
                             access_checks.push_back(std::string(key));
                             // No error comes back only for these two shell keys, asked from the
                             // own origin in window main. Every other key gets the not_allowed
                             // text.
                             if (own_page && window == "main" &&
                                 (key == "plugin:app|version" || key == "plugin:window|close")) {
                                 return std::nullopt;
                             }
                             return not_allowed(key);
                         },
                         &sets, road});
    }

    // Runs the queued tasks, which may deliver replies, then returns everything delivered so far.
    // The tasks are cleared so a second call does not run them again.
    std::vector<std::string> answers() {
        for (auto& task : tasks) {
            task();
        }
        tasks.clear();
        return delivered;
    }
};

// The JSON a page sends: callback 1 receives a success answer and error 2 a failure, which is why
// a case's `to` is 1 or 2.
std::string envelope(const std::string& cmd) {
    return R"({"cmd":")" + cmd + R"(","callback":1,"error":2,"payload":{}})";
}

struct RouteCase {
    const char* name;
    std::string label;
    std::string address;
    std::string cmd;
    std::string answer;  // the reply script's payload
    std::int64_t to;     // the callback it goes to
    // Whether the program handler was called at all, even if it then declined.
    bool reaches_program;
};

class RequestRouting : public ::testing::TestWithParam<RouteCase> {};

// Exactly one reply script reaches the page, sent to the success or error callback with the
// expected payload. Queued tasks run first, so a reply sent later still counts.
TEST_P(RequestRouting, AnswersEachCallOnce) {
    const auto& c = GetParam();
    Router r;
    const auto router = r.make(c.label);
    router.handle("page", envelope(c.cmd), c.address);
    EXPECT_EQ(r.answers(), (std::vector<std::string>{reply_script("page", c.to, c.answer)}));
    EXPECT_EQ(r.program_calls.size(), c.reaches_program ? 1U : 0U);
}

// Only an allowed key with a registered command succeeds. A declined program name or an allowed
// key with no registered command gets "not found". Another host, another scheme or another window
// label gets "not allowed by ACL" before the program is reached.
INSTANTIATE_TEST_SUITE_P(
    Calls, RequestRouting,
    ::testing::Values(
        RouteCase{"program_command", "main", "tavrune://localhost/", "get_config", "{}", 1, true},
        RouteCase{"declined_name", "main", "tavrune://localhost/index.html", "Get_Config",
                  "\"Command Get_Config not found\"", 2, true},
        RouteCase{"allowed_shell_command", "main", "tavrune://localhost/", "plugin:app|version", "\"1.2.0\"",
                  1, false},
        RouteCase{"allowed_key_without_command", "main", "tavrune://localhost/", "plugin:window|close",
                  "\"Command plugin:window|close not found\"", 2, false},
        RouteCase{"key_outside_the_table", "main", "tavrune://localhost/", "plugin:window|start_dragging",
                  "\"Command plugin:window|start_dragging not allowed by ACL\"", 2, false},
        RouteCase{"program_command_from_another_origin", "main", "tavrune://localhost.evil/", "get_config",
                  "\"Command get_config not allowed by ACL\"", 2, false},
        RouteCase{"program_command_from_another_scheme", "main", "https://localhost/", "get_config",
                  "\"Command get_config not allowed by ACL\"", 2, false},
        RouteCase{"shell_command_from_another_origin", "main", "other://localhost/", "plugin:app|version",
                  "\"Command plugin:app|version not allowed by ACL\"", 2, false},
        RouteCase{"program_command_from_another_window", "other", "tavrune://localhost/", "get_config",
                  "\"Command get_config not allowed by ACL\"", 2, false}),
    [](const ::testing::TestParamInfo<RouteCase>& param) { return std::string(param.param.name); });

// A text that is not JSON, or JSON with no callback and error, gets no reply at all and never
// reaches the program, because there is no callback to answer.
TEST(RequestRouter, DropsTextsThatNameNoCallback) {
    Router r;
    const auto router = r.make();
    router.handle("page", "not json", own);
    router.handle("page", R"({"cmd":"get_config"})", own);
    EXPECT_TRUE(r.answers().empty());
    EXPECT_TRUE(r.program_calls.empty());
}

// The address must be the origin itself or go on with / or ?. A longer host, an added port,
// another scheme or an empty text does not count.
TEST(Origin, OnlyTheProgramsOwnOriginCounts) {
    EXPECT_TRUE(in_origin("tavrune://localhost", own));
    EXPECT_TRUE(in_origin("tavrune://localhost/assets/x.js", own));
    EXPECT_TRUE(in_origin("tavrune://localhost?x", own));
    // Starting with the origin is not enough: the character after it must end the host.
    EXPECT_FALSE(in_origin("tavrune://localhostx/", own));
    EXPECT_FALSE(in_origin("tavrune://localhost:8080/", own));
    EXPECT_FALSE(in_origin("file:///etc/hostname", own));
    EXPECT_FALSE(in_origin("", own));
}

}  // namespace
}  // namespace tavrune::shell
