/*
 * Tests the exact JSON texts of the probe, alert and target status events, sent into a
 * RecordingSink that keeps each event's name and payload text. Probe payloads list their keys
 * alphabetically, while alert and status payloads keep their field order; each writes null for an
 * absent or non-finite latency, escapes quotes, backslashes and control characters, and passes
 * non-ASCII text through unescaped. The event name rule and the reporting of failed sends are
 * checked as well: emit_alert and emit_target_status return the failure, emit_probe_event keeps it
 * to itself.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "monitor/emit.h"
#include "records/event_name.h"
#include "records/event_names.h"
#include "support/recording_sink.h"

using namespace tavrune::monitor;
using namespace tavrune::records;
using tavrune::test::RecordingSink;

namespace {

// Quotes, backslashes and control characters, as an operating system's error text may hold.
const std::string awkward = "say \"hi\"\\path\n\t\r\b\f\x01\x1f 中文";
const std::string awkward_json = R"("say \"hi\"\\path\n\t\r\b\f\u0001\u001f 中文")";

// Sends one probe event into a fresh sink and returns its payload, checking on the way that
// exactly one event went out under the probe name.
std::string probe_text(std::optional<double> latency, bool success, std::string id, std::uint64_t ts) {
    RecordingSink sink;
    emit_probe_event(sink, id, success, latency, ts);
    const auto events = sink.events();
    EXPECT_EQ(events.size(), 1u);
    EXPECT_EQ(events.at(0).name, "tavrune-probe");
    return events.at(0).json;
}

}  // namespace

TEST(ProbeEventPayload, KeysSortedAndLatencyNullUnlessFinite) {
    struct Case {
        const char* name;
        std::optional<double> latency;
        bool success;
        std::string id;
        std::uint64_t ts;
        std::string expected;
    };
    // A whole-number latency still prints with ".0", and the timestamp prints as an unsigned
    // 64-bit integer up to its maximum.
    const Case cases[] = {
        {"12.5 ms", 12.5, true, "web", 1700000000123,
         R"({"latency_ms":12.5,"success":true,"target_id":"web","timestamp":1700000000123})"},
        {"whole ms", 3.0, true, "w", 0, R"({"latency_ms":3.0,"success":true,"target_id":"w","timestamp":0})"},
        {"failed", std::nullopt, false, "w", std::numeric_limits<std::uint64_t>::max(),
         R"({"latency_ms":null,"success":false,"target_id":"w","timestamp":18446744073709551615})"},
        {"not a number", std::nan(""), true, "w", 1,
         R"({"latency_ms":null,"success":true,"target_id":"w","timestamp":1})"},
        {"infinite", std::numeric_limits<double>::infinity(), true, "w", 1,
         R"({"latency_ms":null,"success":true,"target_id":"w","timestamp":1})"},
        {"awkward id", 0.25, true, awkward, 1,
         R"({"latency_ms":0.25,"success":true,"target_id":)" + awkward_json + R"(,"timestamp":1})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(probe_text(c.latency, c.success, c.id, c.ts), c.expected) << c.name;
    }
}

TEST(AlertPayload, DownWithoutLatencyUpWithIt) {
    const AlertPayload down{"t1",         "10.0.0.1",    "down",
                            std::nullopt, 1700000000000, "目标 10.0.0.1 连续 3 次探测失败"};
    // The up alert carries awkward text in both the address and the message.
    const AlertPayload up{"t1", awkward, "up", 4.75, 1700000001000, "目标 " + awkward + " 已恢复"};
    RecordingSink sink;
    EXPECT_TRUE(emit_alert(sink, down).ok());
    EXPECT_TRUE(emit_alert(sink, up).ok());
    // The second message holds awkward inside a longer string, so awkward_json has its surrounding
    // quotes cut off with substr(1, size - 2) and only its escaped body is spliced in.
    EXPECT_EQ(sink.events(),
              (std::vector<RecordingSink::Event>{
                  {"tavrune-alert",
                   R"({"target_id":"t1","target_address":"10.0.0.1","event_type":"down","latency_ms":null,)"
                   R"("timestamp":1700000000000,"message":"目标 10.0.0.1 连续 3 次探测失败"})"},
                  {"tavrune-alert", R"({"target_id":"t1","target_address":)" + awkward_json +
                                        R"(,"event_type":"up","latency_ms":4.75,"timestamp":1700000001000,)"
                                        R"("message":"目标 )" +
                                        awkward_json.substr(1, awkward_json.size() - 2) + R"( 已恢复"})"},
              }));
}

TEST(StatusEventPayload, FailedAndSuccessfulStatusTexts) {
    // Fields in order: target id, address, probe type, online, last latency, fail count, last
    // probe time and last error.
    TargetStatus failed{"t1", "10.0.0.1", "tcp", true, std::nullopt, 2, 1700000000000, awkward};
    TargetStatus ok{"t1", "10.0.0.1", "tcp", true, 12.5, 0, 1700000000001, std::nullopt};
    RecordingSink sink;
    EXPECT_TRUE(emit_target_status(sink, failed).ok());
    EXPECT_TRUE(emit_target_status(sink, ok).ok());
    const auto events = sink.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, "tavrune-target-status");
    // Unlike the probe event, the status keys follow field order, not the alphabet.
    EXPECT_EQ(events[0].json,
              R"({"target_id":"t1","address":"10.0.0.1","probe_type":"tcp","online":true,)"
              R"("last_latency_ms":null,"fail_count":2,"last_probe_ts":1700000000000,"last_error":)" +
                  awkward_json + "}");
    // Parsed back, the error text is exactly the one sent.
    EXPECT_EQ(nlohmann::json::parse(events[0].json).at("last_error").get<std::string>(), awkward);
    EXPECT_EQ(events[1].json,
              R"({"target_id":"t1","address":"10.0.0.1","probe_type":"tcp","online":true,)"
              R"("last_latency_ms":12.5,"fail_count":0,"last_probe_ts":1700000000001,"last_error":null})");
}

TEST(EventName, ShellRule) {
    // Allowed: letters, including accented and CJK ones, digits, '-', '/', ':', '_' and the empty
    // name; refused: blanks, dots, pipes, control characters, other symbols, bytes that are not
    // UTF-8 and an embedded NUL, which is built with an explicit length so it stays in the string.
    const std::pair<std::string, bool> cases[] = {
        {"tavrune-probe", true},
        {"tavrune-target-status", true},
        {"tavrune-alert", true},
        {"tavrune-trace", true},
        {"a/b:c_d-9", true},
        {"事件", true},
        {"café", true},
        {"", true},
        {"a b", false},
        {"a.b", false},
        {"a|b", false},
        {"a\nb", false},
        {"☃", false},
        {"\xff", false},
        {"\xc3", false},
        {std::string("a\0b", 3), false},
    };
    for (const auto& [name, valid] : cases) {
        EXPECT_EQ(is_valid_event_name(name), valid) << name;
    }
    // Every name the program itself emits must pass the rule.
    for (auto name : {probe_event_name, target_status_event_name, alert_event_name, trace_event_name}) {
        EXPECT_TRUE(is_valid_event_name(name)) << name;
    }
}

TEST(EmitEvent, FailedSendsComeBack) {
    RecordingSink sink;
    // A failing sink still counts each attempt, so all three sends show up in size even though
    // none succeeded.
    sink.fail_sends = true;
    EXPECT_FALSE(emit_target_status(sink, TargetStatus{}).ok());
    EXPECT_FALSE(emit_alert(sink, AlertPayload{}).ok());
    emit_probe_event(sink, "t", true, 1.0, 1);  // the failure is dropped inside
    EXPECT_EQ(sink.size(), 3u);
}
