/*
 * Tests parse_log_filter, which reads comma-separated directive text into a LogFilter plus the
 * list of parts it could not read. A part is either a bare level that applies to every target or
 * target=level; level names ignore case, blanks around parts are trimmed, empty parts are skipped,
 * and a rejected part does not stop the others from applying. LogFilter::enabled then decides per
 * target and level, taking the directive whose target most closely matches the event's target.
 */
#include "commands/log_filter.h"

#include <gtest/gtest.h>

using namespace tavrune::commands;

TEST(LogFilter, ParsesDirectivesAndReportsTheInvalidOnes) {
    const struct {
        const char* text;
        std::vector<LogDirective> directives;
        std::vector<std::string> invalid;
    } cases[] = {
        {"", {{std::nullopt, LevelFilter::error}}, {}},
        {",, ,", {{std::nullopt, LevelFilter::error}}, {}},
        {"info", {{std::nullopt, LevelFilter::info}}, {}},
        {"WARN", {{std::nullopt, LevelFilter::warn}}, {}},
        {"tavrune_lib=debug", {{"tavrune_lib", LevelFilter::debug}}, {}},
        {"off,a::b=trace", {{std::nullopt, LevelFilter::off}, {"a::b", LevelFilter::trace}}, {}},
        {" info , x=error ", {{std::nullopt, LevelFilter::info}, {"x", LevelFilter::error}}, {}},
        {"verbose", {{std::nullopt, LevelFilter::error}}, {"verbose"}},
        {"x=loud,debug", {{std::nullopt, LevelFilter::debug}}, {"x=loud"}},
        {"=info,a b=info,x=y=z", {{std::nullopt, LevelFilter::error}}, {"=info", "a b=info", "x=y=z"}},
        {"tavrune_lib", {{std::nullopt, LevelFilter::error}}, {"tavrune_lib"}},
    };
    for (const auto& c : cases) {
        // The cases show when a default appears: an empty or blank text, or one with no readable
        // directive, yields a single bare error directive, while text with only targeted
        // directives keeps just those.
        const auto parsed = parse_log_filter(c.text);
        EXPECT_EQ(parsed.filter.directives(), c.directives) << c.text;
        std::vector<std::string> invalid;
        // Only each rejected part's text is compared, in the order the parts appear in the input.
        for (const auto& bad : parsed.invalid) invalid.push_back(bad.text);
        EXPECT_EQ(invalid, c.invalid) << c.text;
    }
}

TEST(LogFilter, MostSpecificTargetDecides) {
    // Worked cases: tavrune_lib::setup takes info from tavrune_lib rather than trace from tav;
    // tavrune_lib::commands::x inherits off from tavrune_lib::commands; other matches no target
    // and falls back to the bare warn.
    const auto filter = parse_log_filter("warn,tavrune_lib=info,tavrune_lib::commands=off,tav=trace").filter;
    const struct {
        const char* target;
        LogLevel level;
        bool enabled;
    } cases[] = {
        {"tavrune_lib", LogLevel::info, true},
        {"tavrune_lib", LogLevel::debug, false},
        {"tavrune_lib::setup", LogLevel::info, true},
        {"tavrune_lib::commands", LogLevel::error, false},
        {"tavrune_lib::commands::x", LogLevel::error, false},
        {"tavrune_library", LogLevel::info, false},  // a prefix only counts on a module boundary
        {"tav", LogLevel::trace, true},
        {"other", LogLevel::warn, true},
        {"other", LogLevel::info, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(filter.enabled(c.target, c.level), c.enabled) << c.target;
    }
    const auto targeted_only = parse_log_filter("tavrune_lib=info").filter;
    EXPECT_TRUE(targeted_only.enabled("tavrune_lib", LogLevel::info));
    // With no bare directive there is no fallback, so a target no directive names is off even at
    // error.
    EXPECT_FALSE(targeted_only.enabled("other", LogLevel::error));
    // A default-built filter lets error through and nothing below it.
    EXPECT_TRUE(LogFilter().enabled("any", LogLevel::error));
    EXPECT_FALSE(LogFilter().enabled("any", LogLevel::warn));
}
