/*
 * Checks CommandArgs::text_or_missing, which reads one key of a command's JSON payload as text. A
 * string, even an empty one, is returned. An absent key, a value that is not a string, null, or a
 * payload that is not an object all give the same missing-key error. A null payload pointer stands
 * for a bytes payload and gets its own error.
 */
#include "text/command_args.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

using tavrune::text::CommandArgs;

namespace {

struct TextCase {
    const char* name;
    std::optional<nlohmann::json> payload;  // none: a raw bytes payload
    std::string expected;                   // the text, or the error
    bool ok;
};

}  // namespace

// The shell's message and URL arguments: a value that is there but no text reads as missing.
TEST(CommandArgs, TextOrMissingGivesTheTextOrTheMissingKeyError) {
    const std::string missing =
        "invalid args `url` for command `open_url`: command open_url missing required key url";
    const TextCase cases[] = {
        {"text", nlohmann::json{{"url", "https://example.invalid/"}}, "https://example.invalid/", true},
        {"empty text", nlohmann::json{{"url", ""}}, "", true},
        {"absent", nlohmann::json::object(), missing, false},
        {"a number", nlohmann::json{{"url", 5}}, missing, false},
        {"null", nlohmann::json{{"url", nullptr}}, missing, false},
        {"no object", nlohmann::json::array({"url"}), missing, false},
        {"bytes", std::nullopt,
         "invalid args `url` for command `open_url`: command open_url expected a value for key url but the "
         "IPC call "
         "used a bytes payload",
         false},
    };
    for (const auto& c : cases) {
        // A case without a payload passes a null pointer, which is how a bytes payload is shown to
        // CommandArgs.
        const CommandArgs args("open_url", c.payload ? &*c.payload : nullptr);
        const auto read = args.text_or_missing("url");
        ASSERT_EQ(static_cast<bool>(read), c.ok) << c.name;
        // Compares the text on success and the error otherwise. The ASSERT above keeps read from
        // being dereferenced in the wrong state.
        EXPECT_EQ(c.ok ? *read : read.error(), c.expected) << c.name;
    }
}
