// The command table as a client sees it: selection by exact name, argument errors in the order
// the arguments are read, and the answers of the commands that need no peer.

#include <gtest/gtest.h>

#include "sandbox.h"

using nlohmann::json;
using tavrune::test::Sandbox;

namespace {

// A complete target with every field the target reader asks for. Tests whose later argument must
// fail use it to get past the target first.
const json tcp_target = {{"id", "t1"},      {"address", "127.0.0.1"}, {"probe_type", "tcp"},
                         {"port", 9},       {"url", nullptr},         {"interval_secs", 5},
                         {"enabled", true}, {"group", nullptr}};

// One request and the exact answer line it must draw; `what` labels the failure message so the
// failing row of a table can be found.
struct Case {
    const char* what;
    json request;
    std::string answer;  // the driver's answer line, byte for byte
};

// Puts the arguments under `args`. Any JSON value may be passed, including arrays, to test
// payloads that are not objects.
json call(const char* cmd, json args) {
    return {{"cmd", cmd}, {"args", std::move(args)}};
}

// Sends a `bytes` field in place of `args`. The tests below only check whether it is refused or
// ignored, never its content.
json call_bytes(const char* cmd) {
    return {{"cmd", cmd}, {"bytes", "AAEC"}};
}

// Builds the expected answer for an absent required key. For example, missing("target",
// "add_target") gives {"err":"invalid args `target` for command `add_target`: command add_target
// missing required key target"}.
std::string missing(const char* key, const char* cmd) {
    return std::string(R"({"err":"invalid args `)") + key + "` for command `" + cmd + "`: command " + cmd +
           " missing required key " + key + "\"}";
}

// Builds the expected answer when a command reads a key from a request that has a bytes payload;
// the key named is the first one that command reads.
std::string bytes_payload(const char* key, const char* cmd) {
    return std::string(R"({"err":"invalid args `)") + key + "` for command `" + cmd + "`: command " + cmd +
           " expected a value for key " + key + " but the IPC call used a bytes payload\"}";
}

// Runs every case against one driver in order, so the state one case leaves behind is what the
// next case sees. A case without an answer stops the loop, and the driver must still exit with
// code 0.
void run_cases(const std::vector<Case>& cases) {
    Sandbox sandbox;
    auto driver = sandbox.start();
    for (const auto& c : cases) {
        driver->send(c.request);
        auto answer = driver->next_answer();
        ASSERT_TRUE(answer) << c.what;
        EXPECT_EQ(answer->text, c.answer) << c.what;
    }
    EXPECT_EQ(driver->finish(), 0) << driver->stderr_text();
}

}  // namespace

// Only the byte-exact name selects a command. A different letter case, a trailing blank, an
// unknown name or an empty name draws {"declined":true} rather than an error, and the final exact
// call shows the driver still answers after those.
TEST(Dispatcher, NamesAreMatchedExactly) {
    run_cases({
        {"letter case differs", call("Get_Config", json::object()), R"({"declined":true})"},
        {"all capitals", call("GET_CONFIG", json::object()), R"({"declined":true})"},
        {"trailing blank", call("get_config ", json::object()), R"({"declined":true})"},
        {"unknown", call("get_status", json::object()), R"({"declined":true})"},
        {"empty", call("", json::object()), R"({"declined":true})"},
        {"exact", call("is_monitoring", json::object()), R"({"ok":false})"},
    });
}

TEST(Dispatcher, MissingRequiredKeys) {
    std::vector<Case> cases;
    // Each command is paired with the required key it reads first, which is the key its error must
    // name.
    const std::vector<std::pair<const char*, const char*>> required = {
        {"save_config", "config"},
        {"add_target", "target"},
        {"update_target", "target"},
        {"remove_target", "targetId"},
        {"update_target_status", "statuses"},
        {"test_probe", "target"},
        {"run_trace_once", "target"},
        {"start_trace", "target"},
        {"get_probe_results", "targetId"},
    };
    // Each command is tried with an empty object and with an array, and both must name the same
    // missing key.
    for (const auto& [cmd, key] : required) {
        cases.push_back({cmd, call(cmd, json::object()), missing(key, cmd)});
        // A payload that is JSON but no object lacks every key.
        cases.push_back({cmd, call(cmd, json::array({1, 2})), missing(key, cmd)});
    }
    run_cases(cases);
}

// A command that reads any argument refuses a bytes payload, even one that reads only optional
// keys, such as get_events. Commands that read no argument answer as usual.
TEST(Dispatcher, BytesPayloadIsRefusedByEveryArgumentReader) {
    run_cases({
        {"required", call_bytes("add_target"), bytes_payload("target", "add_target")},
        {"required text", call_bytes("remove_target"), bytes_payload("targetId", "remove_target")},
        {"optional argument too", call_bytes("get_events"), bytes_payload("targetId", "get_events")},
        {"history", call_bytes("get_probe_results"), bytes_payload("targetId", "get_probe_results")},
        {"no argument read", call_bytes("is_monitoring"), R"({"ok":false})"},
        {"state only", call_bytes("list_targets"), R"({"ok":[]})"},
    });
}

// An error names the first argument that fails, in the order the command reads them, using the
// reader's own wording. null counts as absent only where the key is optional.
TEST(Dispatcher, WrongKindsAndRanges) {
    // The bounds sit just past each type's range: 4294967296 is one more than the largest u32, and
    // 300 is past the largest u8 (255). In the last case `general` is a six-element array in field
    // order and is accepted, so the error reaches the absent `alert`.
    run_cases({
        {"targetId not text", call("remove_target", {{"targetId", 5}}),
         R"({"err":"invalid args `targetId` for command `remove_target`: invalid type: integer `5`, expected a string"})"},
        {"targetId null is no text", call("remove_target", {{"targetId", nullptr}}),
         R"({"err":"invalid args `targetId` for command `remove_target`: invalid type: null, expected a string"})"},
        {"empty target", call("add_target", {{"target", json::object()}}),
         R"({"err":"invalid args `target` for command `add_target`: missing field `id`"})"},
        {"target of the wrong kind", call("test_probe", {{"target", "x"}}),
         R"({"err":"invalid args `target` for command `test_probe`: invalid type: string \"x\", expected struct TargetConfig"})"},
        {"statuses not a list", call("update_target_status", {{"statuses", 5}}),
         R"({"err":"invalid args `statuses` for command `update_target_status`: invalid type: integer `5`, expected a sequence"})"},
        {"statuses empty", call("update_target_status", {{"statuses", json::array()}}), R"({"ok":null})"},
        {"negative limit", call("get_events", {{"limit", -1}}),
         R"({"err":"invalid args `limit` for command `get_events`: invalid value: integer `-1`, expected u32"})"},
        {"limit above u32", call("get_events", {{"limit", 4294967296ULL}}),
         R"({"err":"invalid args `limit` for command `get_events`: invalid value: integer `4294967296`, expected u32"})"},
        {"limit with a fraction", call("get_events", {{"limit", 1.5}}),
         R"({"err":"invalid args `limit` for command `get_events`: invalid type: floating point `1.5`, expected u32"})"},
        {"limit as text", call("get_events", {{"limit", "5"}}),
         R"({"err":"invalid args `limit` for command `get_events`: invalid type: string \"5\", expected u32"})"},
        {"limit null means absent", call("get_events", {{"limit", nullptr}}), R"({"ok":[]})"},
        {"targetId null means absent", call("get_events", {{"targetId", nullptr}}), R"({"ok":[]})"},
        {"payload not an object", call("get_events", json::array()), R"({"ok":[]})"},
        {"targetId read before limit", call("get_events", {{"targetId", 1}, {"limit", -1}}),
         R"({"err":"invalid args `targetId` for command `get_events`: invalid type: integer `1`, expected a string"})"},
        {"probe results limit", call("get_probe_results", {{"targetId", "t1"}, {"limit", -1}}),
         R"({"err":"invalid args `limit` for command `get_probe_results`: invalid value: integer `-1`, expected u32"})"},
        {"maxHops 300", call("run_trace_once", {{"target", tcp_target}, {"maxHops", 300}}),
         R"({"err":"invalid args `maxHops` for command `run_trace_once`: invalid value: integer `300`, expected u8"})"},
        {"maxHops 300 for the repeated trace",
         call("start_trace", {{"target", tcp_target}, {"maxHops", 300}}),
         R"({"err":"invalid args `maxHops` for command `start_trace`: invalid value: integer `300`, expected u8"})"},
        {"target read before maxHops", call("run_trace_once", {{"target", 1}, {"maxHops", 300}}),
         R"({"err":"invalid args `target` for command `run_trace_once`: invalid type: integer `1`, expected struct TargetConfig"})"},
        {"config without alert",
         call("save_config",
              {{"config", {{"general", {"dark", "zh-CN", false, 5, 3, 2}}, {"targets", json::array()}}}}),
         R"({"err":"invalid args `config` for command `save_config`: missing field `alert`"})"},
    });
}

// These commands are answered from the driver's own state alone. stop_monitoring and stop_trace
// answer {"ok":null} whether or not anything is running, and a second stop behaves like the first.
TEST(Dispatcher, CommandsWithoutPeers) {
    // get_config comes first, so its answer is the configuration of a driver that no call has
    // changed yet.
    run_cases({
        {"defaults", call("get_config", json::object()),
         R"({"ok":{"general":{"theme":"dark","language":"zh-CN","auto_start":false,"probe_interval_secs":5,"fail_threshold":3,"recover_threshold":2},"targets":[],"alert":{"desktop_notify":true,"sound":true,"webhook_url":null,"webhook_type":"wecom"}}})"},
        {"no targets", call("list_targets", json::object()), R"({"ok":[]})"},
        {"not monitoring", call("is_monitoring", json::object()), R"({"ok":false})"},
        {"stop without a monitor", call("stop_monitoring", json::object()), R"({"ok":null})"},
        {"stop twice", call("stop_monitoring", json::object()), R"({"ok":null})"},
        {"stop trace without one", call("stop_trace", json::object()), R"({"ok":null})"},
        {"no history", call("get_probe_results", {{"targetId", "t1"}}), R"({"ok":[]})"},
        {"status list read and dropped",
         call("update_target_status", {{"statuses", json::array({{{"target_id", "a"},
                                                                  {"address", "b"},
                                                                  {"probe_type", "tcp"},
                                                                  {"online", true},
                                                                  {"fail_count", 0},
                                                                  {"last_probe_ts", 1}}})}}),
         R"({"ok":null})"},
    });
}

// With maxHops 0 the trace still answers ok, echoing the target's id and address with an empty hop
// list; call throws if no answer comes at all.
TEST(Dispatcher, TraceWithoutHops) {
    Sandbox sandbox;
    auto driver = sandbox.start();
    const auto answer = driver->call("run_trace_once", {{"target", tcp_target}, {"maxHops", 0}});
    ASSERT_TRUE(answer.value.contains("ok")) << answer.text;
    EXPECT_EQ(answer.value["ok"]["target_id"], "t1");
    EXPECT_EQ(answer.value["ok"]["target_address"], "127.0.0.1");
    EXPECT_EQ(answer.value["ok"]["hops"], json::array());
    EXPECT_EQ(driver->finish(), 0);
}

// A value nested 100000 levels deep must be answered without crashing the driver. An argument no
// command reads is ignored, and one that is read is refused by its outermost kind.
TEST(Dispatcher, DeeplyNestedArgumentsNeitherRecurseNorPass) {
    // Written by hand: building or writing such a value with the JSON library would recurse here.
    constexpr std::size_t depth = 100000;
    // 100000 opening brackets followed by 100000 closing ones form a valid array nested 100000
    // levels deep, and this side never parses it.
    const std::string nested = std::string(depth, '[') + std::string(depth, ']');
    // The request lines are kept as raw text and sent with send_line, so no JSON value of this
    // depth is ever built here.
    const struct {
        const char* what;
        std::string line;
        std::string answer;
    } cases[] = {
        {"an unread argument", R"({"cmd":"is_monitoring","args":{"deep":)" + nested + "}}",
         R"({"ok":false})"},
        {"a configuration", R"({"cmd":"save_config","args":{"config":)" + nested + "}}",
         R"({"err":"invalid args `config` for command `save_config`: invalid type: sequence, expected a string"})"},
    };
    Sandbox sandbox;
    auto driver = sandbox.start();
    for (const auto& c : cases) {
        driver->send_line(c.line);
        auto answer = driver->next_answer();
        // On failure only the first 2000 characters of standard error are shown, enough to see why
        // the driver ended without flooding the log.
        ASSERT_TRUE(answer) << c.what << ": " << driver->stderr_text().substr(0, 2000);
        EXPECT_EQ(answer->text, c.answer) << c.what;
    }
    // Exit code 0 shows the driver lived through both lines.
    EXPECT_EQ(driver->finish(), 0);
}
