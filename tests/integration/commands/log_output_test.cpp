// The log output as the setup installs it, seen from outside the process.

#include <gtest/gtest.h>

#include <regex>

#include "sandbox.h"

using tavrune::test::Sandbox;

// Each case starts its own driver with the given environment and ends it at once. Log lines reach
// standard output as non-JSON lines and are searched in other_lines, while filter warnings go to
// standard error.
TEST(LogOutput, FilterVariableAndColours) {
    const struct {
        const char* what;
        std::map<std::string, std::string> env;
        bool started_line;
        bool coloured;
        const char* warning;  // a text standard error must hold, or null for none
    } cases[] = {
        {"unset: level error only", {}, false, false, nullptr},
        {"info", {{"TAVRUNE_LOG", "info"}}, true, true, nullptr},
        {"the program's own target", {{"TAVRUNE_LOG", "tavrune_lib=info"}}, true, true, nullptr},
        {"another target only", {{"TAVRUNE_LOG", "other=trace"}}, false, false, nullptr},
        {"more specific wins", {{"TAVRUNE_LOG", "info,tavrune_lib=warn"}}, false, false, nullptr},
        {"one invalid directive", {{"TAVRUNE_LOG", "bogus=loud,info"}}, true, true, "`bogus=loud`"},
        {"nothing valid", {{"TAVRUNE_LOG", "chatty"}}, false, false, "`chatty`"},
        {"NO_COLOR set", {{"TAVRUNE_LOG", "info"}, {"NO_COLOR", "1"}}, true, false, nullptr},
    };
    for (const auto& c : cases) {
        Sandbox sandbox;
        auto driver = sandbox.start(COMMAND_DRIVER, c.env);
        ASSERT_EQ(driver->finish(), 0) << c.what;
        std::string started;
        for (const auto& line : driver->other_lines()) {
            if (line.find("Tavrune started") != std::string::npos)
                started = line;
        }
        EXPECT_EQ(!started.empty(), c.started_line) << c.what;
        if (!started.empty()) {
            // An escape character anywhere in the line counts as colour.
            EXPECT_EQ(started.find('\x1b') != std::string::npos, c.coloured) << c.what << ": " << started;
            // Colour sequences (ESC, '[', digits and semicolons, 'm') are stripped first, so
            // coloured and plain lines must match the same pattern.
            const std::string plain = std::regex_replace(started, std::regex("\x1b\\[[0-9;]*m"), "");
            // The pattern is a UTC timestamp with six fractional digits, the padded level, the
            // target tavrune_lib, then the message.
            EXPECT_TRUE(std::regex_match(
                plain,
                std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z +INFO tavrune_lib: Tavrune started)")))
                << c.what << ": " << plain;
        }
        if (c.warning != nullptr) {
            EXPECT_NE(driver->stderr_text().find(c.warning), std::string::npos)
                << c.what << ": " << driver->stderr_text();
        } else {
            // Where no warning is expected, the word must not appear on standard error at all.
            EXPECT_EQ(driver->stderr_text().find("warning"), std::string::npos)
                << c.what << ": " << driver->stderr_text();
        }
    }
}
