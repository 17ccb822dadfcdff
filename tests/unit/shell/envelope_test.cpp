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
    EXPECT_EQ(envelope->error, -4);
    EXPECT_EQ(envelope->payload, nlohmann::json::parse(R"({"limit":2})"));
}

TEST(Envelope, AnAbsentPayloadIsAnEmptyObject) {
    const auto envelope = parse_envelope(R"({"cmd":"is_monitoring","callback":1,"error":2})");
    ASSERT_TRUE(envelope);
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
             // A lone surrogate is no text.
             R"({"cmd":"\ud800","callback":1,"error":2})",
         }) {
        EXPECT_FALSE(parse_envelope(text)) << text;
    }
}

TEST(Envelope, TakesDeeplyNestedPayloadsWithoutRecursion) {
    constexpr int depth = 1'000'000;
    const std::string text = R"({"cmd":"save_config","callback":1,"error":2,"payload":{"config":)" +
                             std::string(depth, '[') + std::string(depth, ']') + "}}";
    auto envelope = parse_envelope(text);
    ASSERT_TRUE(envelope);
    EXPECT_TRUE(envelope->payload["config"].is_array());
}

}  // namespace
}  // namespace tavrune::shell
