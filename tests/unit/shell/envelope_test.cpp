/*
 * Tests for parse_envelope, which reads a page message's cmd, callback, error and payload into a
 * result that tests false when the message cannot be used. Besides these field rules, the tests
 * require lone UTF-16 surrogate escapes to be replaced rather than refused, and a payload nested a
 * million levels deep to parse.
 */
#include "shell/envelope.h"

#include <gtest/gtest.h>

#include <string>

namespace tavrune::shell {
namespace {

TEST(Envelope, ReadsTheFourFields) {
    const auto envelope =
        parse_envelope(R"({"cmd":"get_events","callback":3,"error":-4,"payload":{"limit":2}})");
    ASSERT_TRUE(envelope);
    EXPECT_EQ(envelope->cmd, "get_events");
    EXPECT_EQ(envelope->callback, 3);
    // A negative error id is accepted as it is.
    EXPECT_EQ(envelope->error, -4);
    EXPECT_EQ(envelope->payload, nlohmann::json::parse(R"({"limit":2})"));
}

TEST(Envelope, AnAbsentPayloadIsAnEmptyObject) {
    const auto envelope = parse_envelope(R"({"cmd":"is_monitoring","callback":1,"error":2})");
    ASSERT_TRUE(envelope);
    // A missing payload comes back as an empty JSON object, not as null.
    EXPECT_EQ(envelope->payload, nlohmann::json::object());
}

TEST(Envelope, RefusesWhatNamesNoCallbacks) {
    for (const char* text : {
             "",
             "null",
             "[]",
             "{",
             R"({"cmd":1,"callback":1,"error":2})",
             R"({"callback":1,"error":2})",
             R"({"cmd":"x","callback":1.5,"error":2})",
             R"({"cmd":"x","callback":"1","error":2})",
             R"({"cmd":"x","callback":1})",
             R"({"cmd":"x","callback":18446744073709551615,"error":2})",
             R"({"cmd":"\u12G4","callback":1,"error":2})",
         }) {
        EXPECT_FALSE(parse_envelope(text)) << text;
    }
}

// The page's JSON.stringify writes lone surrogates as escapes; the call is still answered.
TEST(Envelope, ReadsLoneSurrogatesAsReplacementCharacters) {
    // r holds the three UTF-8 bytes that each lone surrogate must turn into.
    const std::string r = "\xEF\xBF\xBD";
    const struct {
        const char* escaped;
        std::string text;
    } cases[] = {
        {R"(\ud800)", r},
        {R"(a\udfffb)", "a" + r + "b"},
        {R"(\ud800\ud800)", r + r},
        {R"(\udc00\ud800)", r + r},
        {R"(\ud83d\ude00)", "\xF0\x9F\x98\x80"},  // a pair stays one character
        {R"(\ud83d\\ude00)", r + "\\ude00"},      // an escaped backslash ends the pair
        {R"(\u00e9\n)", "\xC3\xA9\n"},
    };
    for (const auto& c : cases) {
        const std::string text =
            std::string(R"({"cmd":"x","callback":1,"error":2,"payload":{"s":")") + c.escaped + R"("}})";
        const auto envelope = parse_envelope(text);
        ASSERT_TRUE(envelope) << text;
        EXPECT_EQ(envelope->payload["s"], c.text) << text;
    }
}

TEST(Envelope, TakesDeeplyNestedPayloadsWithoutRecursion) {
    // A million nested arrays: the test requires parse_envelope to accept this depth and to return
    // the config field as an array.
    constexpr int depth = 1'000'000;
    const std::string text = R"({"cmd":"save_config","callback":1,"error":2,"payload":{"config":)" +
                             std::string(depth, '[') + std::string(depth, ']') + "}}";
    auto envelope = parse_envelope(text);
    ASSERT_TRUE(envelope);
    EXPECT_TRUE(envelope->payload["config"].is_array());
}

}  // namespace
}  // namespace tavrune::shell
