/*
 * Tests the two roads for reading configuration records: the *_from_json readers take JSON text
 * and end each error with " at line L column C", while the *_from_value readers take an already
 * parsed nlohmann::json and give the same message without a position. A record may be an object
 * with named fields or an array holding them in declaration order. Unknown keys are ignored, and
 * the first fault met is reported by its kind. The roads differ where text order and key order
 * disagree, where a key is repeated and where the text is not one JSON value.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "records/config_json.h"
#include "records/target_status.h"

using namespace tavrune::records;
using nlohmann::json;

namespace {

// Equal to default_config().general, as the part reader test below checks; alert_object likewise
// matches the default alert settings.
const std::string general_object =
    R"({"theme":"dark","language":"zh-CN","auto_start":false,"probe_interval_secs":5,"fail_threshold":3,)"
    R"("recover_threshold":2})";
const std::string alert_object =
    R"({"desktop_notify":true,"sound":true,"webhook_url":null,"webhook_type":"wecom"})";

// Joins the three parts into a whole configuration; the with_ helpers below swap one part and keep
// the others at these defaults with an empty target list.
std::string config_text(const std::string& general, const std::string& targets, const std::string& alert) {
    return R"({"general":)" + general + R"(,"targets":)" + targets + R"(,"alert":)" + alert + "}";
}
std::string with_general(const std::string& general) {
    return config_text(general, "[]", alert_object);
}
std::string with_alert(const std::string& alert) {
    return config_text(general_object, "[]", alert);
}
std::string with_targets(const std::string& targets) {
    return config_text(general_object, targets, alert_object);
}
// One target whose members after "address" are `rest`.
std::string with_target(const std::string& rest) {
    // rest must begin with a comma, since it follows the address member directly.
    return with_targets(R"([{"id":"t","address":"127.0.0.1")" + rest + "}]");
}
// Every target member after the address with a valid value, so appending a member already in it
// makes a repeated key.
const std::string target_tail =
    R"(,"probe_type":"tcp","port":80,"url":null,"interval_secs":5,"enabled":true)";

// What a road must answer: "" for a successful read, else the message without the position.
constexpr const char* reads = "";
// The value road takes parsed values only; a text that is no JSON value never reaches it.
constexpr const char* not_json = "not json";
// The value road answers what the text road does.
constexpr const char* same_as_text = "same";

// text_road holds reads, "*" or an expected message; value_road holds reads, not_json,
// same_as_text or a message.
struct ReaderCase {
    const char* name;
    std::string text;
    std::string text_road;
    std::string value_road;
};

// Lets gtest print a case by its name rather than its whole text.
std::ostream& operator<<(std::ostream& out, const ReaderCase& c) {
    return out << c.name;
}

// Array forms list fields in declaration order: general as theme, language, auto_start,
// probe_interval_secs, fail_threshold, recover_threshold; a target as id, address, probe_type,
// port, url, interval_secs, enabled and an eighth field; alert as desktop_notify, sound,
// webhook_url, webhook_type; the whole configuration as general, targets, alert. A short array
// names the count it expected, a long one says fewer were expected, and an element's own fault is
// reported before any length fault.
std::vector<ReaderCase> reader_cases() {
    const std::string same = same_as_text;
    // An integer must fit its field: a port takes 0 to 65535, fail_threshold up to 4294967295 and
    // the intervals up to 18446744073709551615, and an integer outside is an invalid value. A
    // number with a fraction or exponent, or beyond the 64-bit integer range, counts as floating
    // point and is an invalid type, printed as a float: 5e0 reports `5.0`, 18446744073709551616
    // reports `18446744073709551616.0`, and -9223372036854775809 comes out as
    // `-9223372036854775808.0` because a double cannot hold it exactly.
    std::vector<ReaderCase> cases = {
        {"DefaultCompact", config_text(general_object, "[]", alert_object), reads, same},
        {"ExtraKeysAtEveryLevel",
         R"({"x":[1,{"y":null}],"general":{"theme":"dark","THEME":1,"language":"zh-CN","auto_start":false,)"
         R"("probe_interval_secs":5,"fail_threshold":3,"recover_threshold":2,"more":{}},"targets":[)"
         R"({"id":"t","address":"a","probe_type":"icmp","interval_secs":1,"enabled":true,"z":"z"}],)"
         R"("alert":{"desktop_notify":true,"sound":true,"webhook_type":"wecom","extra":false}})",
         reads, same},
        {"RepeatedExtraKey", R"({"x":1,"x":2,)" + with_general(general_object).substr(1), reads, same},
        {"AllArrayForms",
         R"([["dark","zh-CN",false,5,3,2],[["t","a","icmp",null,null,5,true,null]],[true,true,null,"wecom"]])",
         reads, same},
        {"GeneralArrayForm", with_general(R"(["dark","zh-CN",false,5,3,2])"), reads, same},
        {"ZeroAndMaximumWidths",
         with_general(
             R"({"theme":"","language":"","auto_start":true,"probe_interval_secs":18446744073709551615,)"
             R"("fail_threshold":4294967295,"recover_threshold":0})"),
         reads, same},
        {"PortMaximum",
         with_targets(R"([{"id":"t","address":"a","probe_type":"x","port":65535,"interval_secs":0,)"
                      R"("enabled":false}])"),
         reads, same},
        {"TargetsEmptyList", with_targets("[]"), reads, same},
        // Missing fields: the first one in declaration order is named.
        {"TargetEmptyObject", with_targets("[{}]"), "missing field `id`", same},
        {"TargetWithoutIntervalSecs",
         with_targets(R"([{"id":"t","address":"a","probe_type":"tcp","port":null,"url":null}])"),
         "missing field `interval_secs`", same},
        {"ThemeOnlyInOtherCase",
         with_general(R"({"Theme":"dark","language":"zh-CN","auto_start":false,"probe_interval_secs":5,)"
                      R"("fail_threshold":3,"recover_threshold":2})"),
         "missing field `theme`", same},
        {"ConfigWithoutGeneral", R"({"targets":[],"alert":)" + alert_object + "}", "missing field `general`",
         same},
        {"ConfigWithoutAlert", R"({"general":)" + general_object + R"(,"targets":[]})",
         "missing field `alert`", same},
        {"EmptyObject", "{}", "missing field `general`", same},
        {"SecondTargetFaulty",
         with_targets(R"([{"id":"t","address":"a","probe_type":"icmp","interval_secs":1,)"
                      R"("enabled":true},{}])"),
         "missing field `id`", same},
        // Array forms of the wrong length.
        {"GeneralArrayOfFive", with_general(R"(["dark","zh-CN",false,5,3])"),
         "invalid length 5, expected struct GeneralConfig with 6 elements", same},
        {"TargetArrayWithoutGroup", with_targets(R"([["t","a","icmp",null,null,5,true]])"),
         "invalid length 7, expected struct TargetConfig with 8 elements", same},
        {"AlertArrayOfThree", with_alert(R"([true,true,null])"),
         "invalid length 3, expected struct AlertConfig with 4 elements", same},
        {"ConfigEmptyArray", "[]", "invalid length 0, expected struct AppConfig with 3 elements", same},
        {"GeneralArrayOfSeven", with_general(R"(["dark","zh-CN",false,5,3,2,0])"),
         "invalid length 7, expected fewer elements in array", same},
        {"ConfigArrayOfFour", "[" + general_object + ",[]," + alert_object + ",1]",
         "invalid length 4, expected fewer elements in array", same},
        {"ElementFaultBeforeLength", with_general(R"([5,"zh-CN"])"),
         "invalid type: integer `5`, expected a string", same},
        // Records of the wrong kind.
        {"ConfigNumber", "5", "invalid type: integer `5`, expected struct AppConfig", same},
        {"GeneralString", with_general(R"("x")"), "invalid type: string \"x\", expected struct GeneralConfig",
         same},
        {"AlertBoolean", with_alert("true"), "invalid type: boolean `true`, expected struct AlertConfig",
         same},
        {"TargetNull", with_targets("[null]"), "invalid type: null, expected struct TargetConfig", same},
        {"TargetsNull", with_targets("null"), "invalid type: null, expected a sequence", same},
        {"TargetsObject", with_targets("{}"), "invalid type: map, expected a sequence", same},
        // Fields of the wrong kind.
        {"ThemeNull", with_general(R"({"theme":null})"), "invalid type: null, expected a string", same},
        {"ThemeSequence", with_general(R"({"theme":[]})"), "invalid type: sequence, expected a string", same},
        {"WebhookUrlNumber", with_alert(R"({"webhook_url":5})"),
         "invalid type: integer `5`, expected a string", same},
        {"AutoStartString", with_general(R"({"theme":"","language":"","auto_start":"true"})"),
         "invalid type: string \"true\", expected a boolean", same},
        {"EnabledOne", with_target(R"(,"probe_type":"tcp","interval_secs":5,"enabled":1)"),
         "invalid type: integer `1`, expected a boolean", same},
        {"EnabledNull", with_target(R"(,"probe_type":"tcp","interval_secs":5,"enabled":null)"),
         "invalid type: null, expected a boolean", same},
        {"IntervalString", with_target(R"(,"interval_secs":"5")"), "invalid type: string \"5\", expected u64",
         same},
        {"IntervalWholeFloat", with_target(R"(,"interval_secs":5.0)"),
         "invalid type: floating point `5.0`, expected u64", same},
        {"IntervalExponent", with_target(R"(,"interval_secs":5e0)"),
         "invalid type: floating point `5.0`, expected u64", same},
        {"IntervalNegativeFraction", with_target(R"(,"interval_secs":-5.5)"),
         "invalid type: floating point `-5.5`, expected u64", same},
        {"IntervalAboveU64", with_target(R"(,"interval_secs":18446744073709551616)"),
         "invalid type: floating point `18446744073709551616.0`, expected u64", same},
        {"IntervalBelowI64", with_target(R"(,"interval_secs":-9223372036854775809)"),
         "invalid type: floating point `-9223372036854775808.0`, expected u64", same},
        {"IntervalMap", with_target(R"(,"interval_secs":{})"), "invalid type: map, expected u64", same},
        {"PortString", with_target(R"(,"port":"80")"), "invalid type: string \"80\", expected u16", same},
        {"PortFraction", with_target(R"(,"port":80.5)"), "invalid type: floating point `80.5`, expected u16",
         same},
        {"PortBoolean", with_target(R"(,"port":false)"), "invalid type: boolean `false`, expected u16", same},
        // Integers out of range.
        {"Port70000", with_target(R"(,"port":70000)"), "invalid value: integer `70000`, expected u16", same},
        {"PortMinusOne", with_target(R"(,"port":-1)"), "invalid value: integer `-1`, expected u16", same},
        {"FailThresholdAboveU32",
         with_general(R"({"theme":"","language":"","auto_start":true,"probe_interval_secs":1,)"
                      R"("fail_threshold":4294967296})"),
         "invalid value: integer `4294967296`, expected u32", same},
        {"ProbeIntervalNegative",
         with_general(
             R"({"theme":"","language":"","auto_start":true,"probe_interval_secs":-9223372036854775808})"),
         "invalid value: integer `-9223372036854775808`, expected u64", same},
        // The roads part ways: text order against key order, repeated keys, non-JSON text.
        {"FirstFaultByRoad", R"({"targets":null,"alert":5,"general":)" + general_object + "}",
         "invalid type: null, expected a sequence", "invalid type: integer `5`, expected struct AlertConfig"},
        {"RepeatedGeneral", R"({"general":)" + general_object + "," + with_general(general_object).substr(1),
         "duplicate field `general`", reads},
        {"RepeatedOptionalUrl", with_target(target_tail + R"(,"url":"http://a/")"), "duplicate field `url`",
         reads},
        {"ByteOrderMark", "\xEF\xBB\xBF" + with_general(general_object), "expected value", not_json},
        {"TextAfterBrace", with_general(general_object) + " x", "*", not_json},
        {"SecondValueAfterBrace", with_general(general_object) + "{}", "*", not_json},
        {"TrailingComma", with_targets("[]") + ",", "*", not_json},
        {"EmptyText", "", "*", not_json},
        {"Comment", "/**/" + with_targets("[]"), "*", not_json},
        {"LeadingZero", with_target(R"(,"interval_secs":05)"), "*", not_json},
        {"RawControlCharacter", with_general("{\"theme\":\"a\tb\"}"), "*", not_json},
        {"TrailingBlanks", " \t\r\n" + with_targets("[]") + " \t\r\n", reads, same},
        {"NulThenRubbishAfterBrace", with_targets("[]") + std::string(1, '\0') + "rubbish", "*", not_json},
        {"NulAfterTrailingBlanks", with_targets("[]") + " \n" + std::string(1, '\0'), "*", not_json},
        {"NulBetweenMembers", with_targets("[]").insert(1, std::string(1, '\0')), "*", not_json},
    };
    // The value road walks the parsed object's keys, which nlohmann::json keeps sorted, so in
    // FirstFaultByRoad it meets alert before targets while the text road meets targets first. A
    // parsed object holds each key once, so repeated general or url keys refused on the text road
    // read on the value road, while repeats of an unknown key pass on both.
    for (auto& c : cases) {
        // Replaces the same marker with the text road's answer, so expect_value_road compares
        // against a real message.
        if (c.value_road == same_as_text) {
            c.value_road = c.text_road;
        }
    }
    return cases;
}

// "*" accepts any message of a malformed text.
void expect_text_road(const ReaderCase& c) {
    const auto read = app_config_from_json(c.text);
    // Blanks around the value are allowed, but any other byte after it, a NUL included, fails the
    // read.
    if (c.text_road == reads) {
        EXPECT_TRUE(read) << read.error();
        return;
    }
    ASSERT_FALSE(read);
    // Every failure must end with its position, which is stripped before comparing; the regex is
    // static so it is built once.
    static const std::regex suffix(" at line [0-9]+ column [0-9]+$");
    EXPECT_TRUE(std::regex_search(read.error(), suffix)) << read.error();
    // A "*" case only needs a failure with a position, whatever the message.
    if (c.text_road != "*") {
        EXPECT_EQ(std::regex_replace(read.error(), suffix, ""), c.text_road);
    }
}

void expect_value_road(const ReaderCase& c) {
    // allow_exceptions false makes bad text yield a discarded value instead of throwing.
    const auto value = json::parse(c.text, nullptr, /*allow_exceptions=*/false);
    // not_json cases stop here, whatever the parser made of the text.
    if (c.value_road == not_json) {
        return;
    }
    // Every other case must be valid JSON, so its value road really runs.
    ASSERT_FALSE(value.is_discarded());
    const auto read = app_config_from_value(value);
    if (c.value_road == reads) {
        EXPECT_TRUE(read) << read.error();
    } else {
        ASSERT_FALSE(read);
        // No position suffix is expected on this road.
        EXPECT_EQ(read.error(), c.value_road);
    }
}

// Parameterised fixture; each ReaderCase from reader_cases becomes its own test.
class ReaderCases : public testing::TestWithParam<ReaderCase> {};

TEST_P(ReaderCases, BothRoads) {
    expect_text_road(GetParam());
    expect_value_road(GetParam());
}

// Each instance is named after its case, e.g. Config/ReaderCases.BothRoads/DefaultCompact, so case
// names must be valid test names of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Config, ReaderCases, testing::ValuesIn(reader_cases()),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// The status list is read on the value road only.
TEST(TargetStatusListReader, Cases) {
    // A status with last_latency_ms and last_error left out, which the reader accepts as absent.
    const std::string status =
        R"({"target_id":"a","address":"127.0.0.1","probe_type":"icmp","online":true,"fail_count":0,)"
        R"("last_probe_ts":1})";
    // The array form holds target_id, address, probe_type, online, last_latency_ms, fail_count,
    // last_probe_ts and last_error in that order; the array case shows fail_count taking the u32
    // maximum and last_probe_ts the u64 maximum.
    const struct {
        const char* name;
        std::string text;
        std::string error;  // "" when the list reads
    } cases[] = {
        {"empty list", "[]", ""},
        {"optional fields absent", "[" + status + "]", ""},
        {"array form", R"([["a","b","tcp",false,null,4294967295,18446744073709551615,null]])", ""},
        {"not a list", "{}", "invalid type: map, expected a sequence"},
        {"null", "null", "invalid type: null, expected a sequence"},
        {"element of the wrong kind", "[5]", "invalid type: integer `5`, expected struct TargetStatus"},
        {"missing target_id", R"([{"address":"x"}])", "missing field `target_id`"},
        {"missing last_probe_ts",
         R"([{"target_id":"a","address":"b","probe_type":"c","online":true,"fail_count":0}])",
         "missing field `last_probe_ts`"},
        {"latency as text", R"([{"last_latency_ms":"1"}])", "invalid type: string \"1\", expected f64"},
        {"latency as boolean", R"([{"last_latency_ms":true}])", "invalid type: boolean `true`, expected f64"},
        {"online null", R"([{"online":null}])", "invalid type: null, expected a boolean"},
        {"fail_count negative", R"([{"fail_count":-1}])", "invalid value: integer `-1`, expected u32"},
        {"fail_count above u32", R"([{"fail_count":4294967296}])",
         "invalid value: integer `4294967296`, expected u32"},
        {"last_error number", R"([{"last_error":1}])", "invalid type: integer `1`, expected a string"},
        {"seven elements", R"([["a","b","tcp",false,null,0,0]])",
         "invalid length 7, expected struct TargetStatus with 8 elements"},
        {"nine elements", R"([["a","b","tcp",false,null,0,0,null,1]])",
         "invalid length 9, expected fewer elements in array"},
        {"second element faulty", "[" + status + ",[]]",
         "invalid length 0, expected struct TargetStatus with 8 elements"},
    };
    // Type faults are found while members are read, before missing fields are looked for, so
    // {"last_latency_ms":"1"} reports the latency's type rather than the missing target_id.
    for (const auto& c : cases) {
        // json::parse throws on bad text; every text here is valid JSON.
        const auto read = target_status_list_from_value(json::parse(c.text));
        if (c.error.empty()) {
            EXPECT_TRUE(read) << c.name << ": " << read.error();
        } else {
            ASSERT_FALSE(read) << c.name;
            EXPECT_EQ(read.error(), c.error) << c.name;
        }
    }
    // One element that reads does not save the list; a faulty later element fails it whole.
    const auto read =
        target_status_list_from_value(json::parse("[" + status + R"(,[null,null,null,null,12,0,0,null]])"));
    ASSERT_FALSE(read);  // the first field of the second element is no string
    // An integer latency is taken as f64, 12 becoming 12.0, and a missing last_error reads as
    // nullopt.
    const auto latency = target_status_list_from_value(json::parse(
        R"([{"target_id":"a","address":"b","probe_type":"c","online":true,"last_latency_ms":12,"fail_count":2,)"
        R"("last_probe_ts":5}])"));
    ASSERT_TRUE(latency) << latency.error();
    ASSERT_EQ(latency->size(), 1u);
    EXPECT_EQ((*latency)[0].last_latency_ms, 12.0);
    EXPECT_EQ((*latency)[0].last_error, std::nullopt);
    EXPECT_EQ((*latency)[0].fail_count, 2u);
}

// Values built in code rather than parsed hold non-negative integers as signed numbers.
TEST(ConfigValueReader, IntegersBuiltInCode) {
    json target = {{"id", "t"},   {"address", "a"},     {"probe_type", "tcp"},
                   {"port", 443}, {"interval_secs", 5}, {"enabled", true}};
    // Non-negative signed integers are accepted for the unsigned port and interval fields, and an
    // absent url reads as nullopt.
    auto read = target_config_from_value(target);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->port, 443);
    EXPECT_EQ(read->interval_secs, 5u);
    EXPECT_EQ(read->url, std::nullopt);
    // A negative port is an invalid value for u16, while 5.0, whole though it is, is still the
    // wrong type.
    target["port"] = -3;
    EXPECT_EQ(target_config_from_value(target).error(), "invalid value: integer `-3`, expected u16");
    target["port"] = 5.0;
    EXPECT_EQ(target_config_from_value(target).error(), "invalid type: floating point `5.0`, expected u16");
}

TEST(ConfigTextReader, PartReadersAndPositions) {
    // Each section has its own pair of readers, one for text and one for a parsed value.
    auto general = general_config_from_json(general_object);
    ASSERT_TRUE(general) << general.error();
    EXPECT_EQ(*general, default_config().general);
    auto alert = alert_config_from_json(alert_object);
    ASSERT_TRUE(alert) << alert.error();
    EXPECT_EQ(*alert, default_config().alert);
    auto targets = target_list_from_json(R"([["t","a","icmp",null,null,5,true,null]])");
    ASSERT_TRUE(targets) << targets.error();
    EXPECT_EQ(targets->size(), 1u);
    EXPECT_EQ(general_config_from_value(json::parse(general_object)).value(), default_config().general);
    EXPECT_EQ(alert_config_from_value(json::parse(alert_object)).value(), default_config().alert);
    // Lines count from 1; the column is that of the last byte read.
    EXPECT_EQ(general_config_from_json("{\n  \"theme\": 5}").error(),
              "invalid type: integer `5`, expected a string at line 2 column 12");
    EXPECT_EQ(general_config_from_json("{\"theme\":\"a\",\n\"theme\":\"b\"}").error(),
              "duplicate field `theme` at line 2 column 7");
    // A missing field is reported at the object's closing brace, column 2, before the trailing
    // newline is read.
    EXPECT_EQ(alert_config_from_json("{}\n").error(), "missing field `desktop_notify` at line 1 column 2");
}

}  // namespace
