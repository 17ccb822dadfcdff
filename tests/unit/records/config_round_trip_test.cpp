/*
 * Round-trip and escaping tests for the config and target-status JSON writers and readers.
 * awkward_config builds a config whose strings hold every control character, quotes, backslashes
 * and multibyte text, and whose counts include the largest 64-bit unsigned value. The first test
 * writes that config in compact and pretty form. It requires both readers, from text and from a
 * value already parsed by nlohmann::json, to return an equal config, and checks a single target
 * and a target list the same way. The other tests pin the exact escaped bytes and each status
 * field's text, then read the statuses back as a list.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "records/config_json.h"
#include "records/target_status.h"

using namespace tavrune::records;
using tavrune::records::TargetStatus;

namespace {

// Builds the 32 characters 0x00 to 0x1F in order, NUL first; std::string keeps the embedded NUL,
// so the language field carries all of them through the writers.
std::string every_control_character() {
    std::string text;
    for (char c = 0; c < 0x20; ++c) {
        text.push_back(c);
    }
    return text;
}

// Texts that the writers must escape or carry through unchanged.
AppConfig awkward_config() {
    AppConfig config = default_config();
    config.general.theme = "quote \" backslash \\ solidus / del \x7f";
    config.general.language = every_control_character();
    // 18446744073709551615 is the largest 64-bit unsigned value; the round trip only holds if no
    // writer or reader narrows it or passes it through a floating-point number.
    config.general.probe_interval_secs = 18446744073709551615ull;
    config.targets.push_back({.id = "",
                              .address = "中文.测试",
                              .probe_type = "\\u0041 is not an escape",
                              .port = 0,
                              .url = "http://x.test/?q=\"a\"&b=\\\n",
                              .interval_secs = 0,
                              .enabled = false,
                              .group = "emoji 😀 é \xE2\x80\xA8"});
    // The second target leaves every optional field empty, so the null form of port, url and group
    // is read back too.
    config.targets.push_back({.id = "t2",
                              .address = "127.0.0.1",
                              .probe_type = "icmp",
                              .port = std::nullopt,
                              .url = std::nullopt,
                              .interval_secs = 1,
                              .enabled = true,
                              .group = std::nullopt});
    config.alert.webhook_url = "\t";
    config.alert.webhook_type = "";
    return config;
}

}  // namespace

TEST(ConfigRoundTrip, WrittenTextsReadBackOnBothRoads) {
    const auto config = awkward_config();
    const auto compact = app_config_to_json(config);
    const auto pretty = app_config_to_pretty_json(config);
    // Each written form is read twice: app_config_from_json parses the text itself, while
    // app_config_from_value takes an nlohmann::json value, and both results must equal the input.
    for (const auto& text : {compact, pretty}) {
        auto read = app_config_from_json(text);
        ASSERT_TRUE(read) << read.error();
        EXPECT_EQ(*read, config);
        auto from_value = app_config_from_value(nlohmann::json::parse(text));
        ASSERT_TRUE(from_value) << from_value.error();
        EXPECT_EQ(*from_value, config);
    }
    // The standalone target and target-list writers must produce text their own readers accept;
    // the first target is the one holding the awkward strings.
    auto target = target_config_from_value(nlohmann::json::parse(target_config_to_json(config.targets[0])));
    ASSERT_TRUE(target) << target.error();
    EXPECT_EQ(*target, config.targets[0]);
    auto list = target_list_from_value(nlohmann::json::parse(target_list_to_json(config.targets)));
    ASSERT_TRUE(list) << list.error();
    EXPECT_EQ(*list, config.targets);
}

TEST(ConfigRoundTrip, EscapesExactly) {
    const auto text = app_config_to_json(awkward_config());
    // Quote and backslash are escaped, while the solidus and the DEL byte 0x7f are written raw.
    EXPECT_NE(text.find(R"("theme":"quote \" backslash \\ solidus / del )"
                        "\x7f\""),
              std::string::npos);
    EXPECT_NE(
        text.find(R"("language":"\u0000\u0001\u0002\u0003\u0004\u0005\u0006\u0007\b\t\n\u000b\f\r\u000e)"
                  R"(\u000f\u0010\u0011\u0012\u0013\u0014\u0015\u0016\u0017\u0018\u0019\u001a\u001b\u001c)"
                  R"(\u001d\u001e\u001f")"),
        std::string::npos);
    // Non-ASCII text, including the three bytes \xE2\x80\xA8, is copied as raw UTF-8 rather than
    // escaped.
    EXPECT_NE(text.find(R"("group":"emoji 😀 é )"
                        "\xE2\x80\xA8\""),
              std::string::npos);
}

TEST(TargetStatusJson, WritesEveryFieldAndReadsBack) {
    const TargetStatus failed{.target_id = "a",
                              .address = "127.0.0.1",
                              .probe_type = "icmp",
                              .online = false,
                              .last_latency_ms = std::nullopt,
                              .fail_count = 3,
                              .last_probe_ts = 1700000000000,
                              .last_error = "Connection refused (os error 111) \"\\\n"};
    const TargetStatus ok{.target_id = "b",
                          .address = "中文",
                          .probe_type = "tcp",
                          .online = true,
                          .last_latency_ms = 12.5,
                          .fail_count = 0,
                          .last_probe_ts = 18446744073709551615ull,
                          .last_error = std::nullopt};
    std::string first;
    target_status_to_json(failed, first);
    // Fields come out in a fixed order with no spaces, an empty optional as null, and the quote,
    // backslash and newline of last_error escaped.
    EXPECT_EQ(
        first,
        R"({"target_id":"a","address":"127.0.0.1","probe_type":"icmp","online":false,"last_latency_ms":null,)"
        R"("fail_count":3,"last_probe_ts":1700000000000,"last_error":"Connection refused (os error 111) \"\\\n"})");
    std::string second;
    target_status_to_json(ok, second);
    // The latency 12.5 keeps its fraction and the largest 64-bit timestamp is written in full.
    EXPECT_EQ(second,
              R"({"target_id":"b","address":"中文","probe_type":"tcp","online":true,"last_latency_ms":12.5,)"
              R"("fail_count":0,"last_probe_ts":18446744073709551615,"last_error":null})");
    // Both written texts, joined inside brackets, must parse as a list that reads back as the same
    // two statuses in the same order.
    auto read = target_status_list_from_value(nlohmann::json::parse("[" + first + "," + second + "]"));
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, (std::vector<TargetStatus>{failed, ok}));
}
