// Monitoring, the probe test and the repeated trace, driven as a client would, against peers on
// 127.0.0.1.

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "sandbox.h"
#include "support/http_test_server.h"
#include "support/loopback_listener.h"
#include "support/wait_for.h"

namespace fs = std::filesystem;
using nlohmann::json;
using tavrune::test::DriverLine;
using tavrune::test::Sandbox;

namespace {

// Builds one target in the JSON shape the driver's commands accept, with probe_type "tcp" and a
// null url. The 1-second default interval lets the probe loop repeat within a test's wait. Callers
// change probe_type and url for HTTP targets, and pass 5 where only one probe should happen while
// a stop is held.
json tcp_target(const std::string& id, std::uint16_t port, std::uint64_t interval = 1) {
    return {{"id", id},       {"address", "127.0.0.1"},    {"probe_type", "tcp"}, {"port", port},
            {"url", nullptr}, {"interval_secs", interval}, {"enabled", true},     {"group", nullptr}};
}

// Wraps the targets in a complete configuration. The fail threshold is a parameter because the
// transition test passes 1, so that a single refused probe raises the down alert, and the number 1
// then appears in the expected alert and event texts.
json config_with(json targets, std::uint32_t fail_threshold = 3) {
    return {
        {"general",
         {{"theme", "dark"},
          {"language", "zh-CN"},
          {"auto_start", false},
          {"probe_interval_secs", 5},
          {"fail_threshold", fail_threshold},
          {"recover_threshold", 2}}},
        {"targets", std::move(targets)},
        {"alert",
         {{"desktop_notify", true}, {"sound", true}, {"webhook_url", nullptr}, {"webhook_type", "wecom"}}}};
}

// The threads of a process, as the system counts them.
std::size_t thread_count(pid_t pid) {
    // Linux gives each thread of a process one directory under /proc/<pid>/task, so counting the
    // entries counts the threads at that moment; directory_iterator throws if the process is gone.
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         fs::directory_iterator("/proc/" + std::to_string(pid) + "/task"))
        ++count;
    return count;
}

// How many threads of a process carry `name`, as the system reads their names.
std::size_t threads_named(pid_t pid, const std::string& name) {
    // Each thread's comm file holds its name and a newline, which getline drops. A thread that
    // exits between listing and reading makes getline fail, and it is not counted.
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        std::ifstream comm(entry.path() / "comm");
        std::string seen;
        if (std::getline(comm, seen) && seen == name)
            ++count;
    }
    return count;
}

// Returns a predicate over the driver's output lines. Capturing by value keeps the strings alive
// after this call returns. value() yields "" for a payload without target_id, so such lines never
// match a non-empty id.
auto event_named(const std::string& name, const std::string& target_id) {
    return [=](const json& line) {
        return line["event"] == name && line["payload"].value("target_id", "") == target_id;
    };
}

}  // namespace

// The listening peer makes the "up" target succeed and the refusing peer makes "down" fail; with a
// fail threshold of 1, the first failure of "down" must raise exactly one alert.
TEST(MonitoringCommands, RunsAgainstLoopbackPeersAndReportsTransitions) {
    tavrune::test::LoopbackListener open(true);
    tavrune::test::LoopbackListener closed(false);
    Sandbox sandbox;
    auto driver = sandbox.start();
    ASSERT_EQ(
        driver
            ->call("save_config",
                   {{"config",
                     config_with({tcp_target("up", open.port()), tcp_target("down", closed.port())}, 1)}})
            .text,
        R"({"ok":null})");

    // The baseline is taken before starting, so the later checks can demand exactly one more
    // thread while monitoring runs and the same count again after the stop.
    const auto threads_before = thread_count(driver->pid());
    EXPECT_EQ(driver->call("is_monitoring").text, R"({"ok":false})");
    EXPECT_EQ(driver->call("start_monitoring").text, R"({"ok":null})");
    EXPECT_EQ(driver->call("is_monitoring").text, R"({"ok":true})");
    EXPECT_EQ(thread_count(driver->pid()), threads_before + 1);
    EXPECT_EQ(threads_named(driver->pid(), "tavrune-probe"), 1u);
    // A second start while one runs starts no second probe thread.
    EXPECT_EQ(driver->call("start_monitoring").text, R"({"ok":null})");
    EXPECT_EQ(thread_count(driver->pid()), threads_before + 1);

    const auto probe = driver->wait_event(event_named("tavrune-probe", "up"));
    ASSERT_TRUE(probe) << driver->stderr_text();
    EXPECT_EQ(probe->value["payload"]["success"], true);
    const auto alert = driver->wait_event(event_named("tavrune-alert", "down"));
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->value["payload"]["event_type"], "down");
    EXPECT_EQ(alert->value["payload"]["message"], "目标 127.0.0.1 连续 1 次探测失败");
    // A later probe of the target that is down again: it stays down and causes no second event.
    ASSERT_TRUE(driver->wait_event(event_named("tavrune-probe", "down")));
    ASSERT_TRUE(driver->wait_event(event_named("tavrune-probe", "down")));

    EXPECT_EQ(driver->call("stop_monitoring").text, R"({"ok":null})");
    EXPECT_EQ(driver->call("is_monitoring").text, R"({"ok":false})");
    // A stop when nothing runs still answers ok with null.
    EXPECT_EQ(driver->call("stop_monitoring").text, R"({"ok":null})");
    // These checks run right after the stop answered, so the probe thread must already have ended
    // by then.
    EXPECT_EQ(thread_count(driver->pid()), threads_before);
    EXPECT_EQ(threads_named(driver->pid(), "tavrune-probe"), 0u);

    // The command argument is spelled targetId, while event payloads use target_id.
    const json events = driver->call("get_events", {{"targetId", "down"}}).value["ok"];
    ASSERT_EQ(events.size(), 1u) << events;
    EXPECT_EQ(events[0]["event_type"], "down");
    EXPECT_EQ(events[0]["detail"], "连续 1 次失败");
    const json results = driver->call("get_probe_results", {{"targetId", "up"}}).value["ok"];
    ASSERT_FALSE(results.empty());
    EXPECT_EQ(results[0]["success"], true);

    // Monitoring starts afresh after a stop.
    EXPECT_EQ(driver->call("start_monitoring").text, R"({"ok":null})");
    EXPECT_EQ(driver->call("is_monitoring").text, R"({"ok":true})");
    EXPECT_EQ(driver->finish(), 0);
}

// The server reads each request but holds its 200 until released, which keeps one HTTP probe in
// flight for as long as the test wants. The interval of 5 seconds keeps a second probe from
// starting inside the test's window.
TEST(MonitoringCommands, StopWaitsForTheProbeInProgress) {
    tavrune::test::HttpTestServer server;
    server.route("/", tavrune::test::http_reply(200));
    server.hold_replies();
    Sandbox sandbox;
    auto driver = sandbox.start();
    json target = tcp_target("web", server.port(), 5);
    target["probe_type"] = "http";
    target["url"] = server.url("/");
    ASSERT_EQ(driver->call("save_config", {{"config", config_with({target})}}).text, R"({"ok":null})");
    ASSERT_EQ(driver->call("start_monitoring").text, R"({"ok":null})");
    // Waiting until the server has seen a request ensures the stop below arrives while a probe is
    // in progress, not before the first one began.
    ASSERT_TRUE(tavrune::test::wait_for([&] { return !server.requests().empty(); }));

    // send is used instead of call because call waits for the answer, and here the answer must be
    // shown to be absent for a while first.
    driver->send({{"cmd", "stop_monitoring"}, {"args", json::object()}});
    // While the server holds its answer the probe is not over, and neither is the stop.
    EXPECT_FALSE(driver->next_answer(std::chrono::milliseconds(300)));
    server.release_replies();
    const auto answer = driver->next_answer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->text, R"({"ok":null})");
    // The probe was carried through, recorded and reported before the stop answered.
    const auto probe = driver->wait_event(event_named("tavrune-probe", "web"), std::chrono::milliseconds(0));
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->value["payload"]["success"], true);
    EXPECT_LT(probe->seq, answer->seq);
    // Exactly one stored result: the held probe was recorded and no later one started.
    EXPECT_EQ(driver->call("get_probe_results", {{"targetId", "web"}}).value["ok"].size(), 1u);
    EXPECT_EQ(driver->finish(), 0);
}

TEST(MonitoringCommands, TestProbeAnswersTheResultAndStoresNothing) {
    tavrune::test::LoopbackListener open(true);
    tavrune::test::LoopbackListener closed(false);
    Sandbox sandbox;
    auto driver = sandbox.start();

    // A test probe answers the full result record directly: a numeric latency and a null error on
    // success.
    const json reached = driver->call("test_probe", {{"target", tcp_target("t", open.port())}}).value["ok"];
    EXPECT_EQ(reached["target_id"], "t");
    EXPECT_EQ(reached["success"], true);
    EXPECT_TRUE(reached["latency_ms"].is_number());
    EXPECT_TRUE(reached["error"].is_null());
    EXPECT_GT(reached["timestamp"].get<std::uint64_t>(), 0u);

    const json refused = driver->call("test_probe", {{"target", tcp_target("t", closed.port())}}).value["ok"];
    EXPECT_EQ(refused["success"], false);
    EXPECT_TRUE(refused["latency_ms"].is_null());
    // Error number 111 is ECONNREFUSED on Linux; only the OS error suffix is checked, not the text
    // before it.
    EXPECT_NE(refused["error"].get<std::string>().find("(os error 111)"), std::string::npos) << refused;

    json unknown = tcp_target("t", open.port());
    // The probe type is matched case-sensitively, so "TCP" is answered as an unknown type instead
    // of being probed.
    unknown["probe_type"] = "TCP";
    EXPECT_EQ(driver->call("test_probe", {{"target", unknown}}).value["ok"]["error"], "未知探测类型: TCP");

    // Neither test probe left a stored result or produced an event line.
    EXPECT_EQ(driver->call("get_probe_results", {{"targetId", "t"}}).text, R"({"ok":[]})");
    EXPECT_TRUE(driver->events().empty());
    EXPECT_EQ(driver->finish(), 0);
}

TEST(MonitoringCommands, TextsHoldingANulByteNeitherResolveNorParse) {
    tavrune::test::LoopbackListener open(true);
    tavrune::test::HttpTestServer server;
    server.route("/ok", tavrune::test::http_reply(200));
    const std::string nul(1, '\0');
    const std::string port = std::to_string(open.port());
    // Takes the target by value and returns the changed copy, so the cases can nest calls, as in
    // the ICMP case that changes two fields.
    auto with = [&](json target, const char* key, const std::string& value) {
        target[key] = value;
        return target;
    };
    const json tcp = tcp_target("t", open.port());
    json http = tcp;
    http["probe_type"] = "http";
    const struct {
        const char* name;
        json target;
        // The prefix is taken by removing the byte length of "…" (three bytes in UTF-8) from the
        // end, in the loop below.
        std::string error;  // ending in "…": a prefix
    } cases[] = {
        {"tcp literal", with(tcp, "address", "127.0.0.1" + nul + "junk"),
         "无法解析地址: 127.0.0.1" + nul + "junk"},
        {"tcp name", with(tcp, "address", "localhost" + nul + "junk"),
         "无法解析地址: localhost" + nul + "junk"},
        {"icmp literal", with(with(tcp, "probe_type", "icmp"), "address", "127.0.0.1" + nul + "junk"),
         "ICMP 探测失败"},
        {"http url", with(http, "url", server.url("/ok") + nul + "junk"), "Bad URL: …"},
        {"http url from the address",
         with(http, "address", "127.0.0.1:" + std::to_string(server.port()) + nul), "Bad URL: …"},
    };
    Sandbox sandbox;
    auto driver = sandbox.start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const json answer = driver->call("test_probe", {{"target", c.target}}).value["ok"];
        EXPECT_EQ(answer["success"], false) << answer;
        // A missing or non-string error becomes "", so the comparison fails with the answer
        // printed instead of get() throwing.
        const std::string error = answer["error"].is_string() ? answer["error"].get<std::string>() : "";
        if (c.error.ends_with("…")) {
            const std::string prefix = c.error.substr(0, c.error.size() - std::string("…").size());
            EXPECT_TRUE(error.starts_with(prefix)) << answer;
        } else {
            EXPECT_EQ(error, c.error) << answer;
        }
    }
    // No case reached the HTTP server, including the case whose text before the NUL is a valid URL
    // for it.
    EXPECT_TRUE(server.requests().empty());

    // Traced as a target that does not resolve: every hop unanswered, up to the maximum.
    const json trace =
        driver
            ->call("run_trace_once",
                   {{"target", with(tcp, "address", "127.0.0.1" + nul + "junk")}, {"maxHops", 2}})
            .value["ok"];
    // With maxHops 2 the trace gives exactly two hops, each with "***" and a timeout, since the
    // target never resolved.
    ASSERT_EQ(trace["hops"].size(), 2u) << trace;
    for (const json& hop : trace["hops"]) {
        EXPECT_EQ(hop["address"], "***") << trace;
        EXPECT_EQ(hop["timeout"], true) << trace;
    }
    EXPECT_EQ(driver->finish(), 0);
}

TEST(MonitoringCommands, RepeatedTraceKeepsItsTargetUntilStopped) {
    Sandbox sandbox;
    auto driver = sandbox.start();
    // Both targets use the same address and port; only their ids tell the two traces apart.
    json first = tcp_target("first", 9);
    json second = tcp_target("second", 9);

    EXPECT_EQ(driver->call("start_trace", {{"target", first}, {"maxHops", 1}}).text, R"({"ok":null})");
    // The check runs right after start_trace answers, so the trace thread must already exist by
    // then.
    EXPECT_EQ(threads_named(driver->pid(), "tavrune-trace"), 1u);
    // A bad target is refused before the running trace is looked at.
    EXPECT_EQ(driver->call("start_trace", {{"target", 7}}).value.value("err", ""),
              "invalid args `target` for command `start_trace`: invalid type: integer `7`, expected struct "
              "TargetConfig");
    // While one runs, a new start changes nothing.
    EXPECT_EQ(driver->call("start_trace", {{"target", second}, {"maxHops", 1}}).text, R"({"ok":null})");

    // Any trace event will do; its target id then shows which of the two starts took effect.
    const auto trace = driver->wait_event([](const json& line) { return line["event"] == "tavrune-trace"; });
    ASSERT_TRUE(trace);
    EXPECT_EQ(trace->value["payload"]["target_id"], "first");
    EXPECT_EQ(trace->value["payload"]["hops"].size(), 1u);
    // The stop returns once the trace in progress and its rest are over.
    EXPECT_EQ(driver->call("stop_trace").text, R"({"ok":null})");
    EXPECT_EQ(threads_named(driver->pid(), "tavrune-trace"), 0u);
    // Every event received up to the stop belongs to "first", so the second start neither replaced
    // nor added a trace.
    for (const auto& line : driver->events()) {
        EXPECT_EQ(line.value["payload"]["target_id"], "first") << line.text;
    }
    // Like stop_monitoring, a second stop with nothing running answers ok with null.
    EXPECT_EQ(driver->call("stop_trace").text, R"({"ok":null})");
    EXPECT_EQ(driver->finish(), 0);
}
