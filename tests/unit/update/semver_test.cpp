// Semantic versions: what parses, and the precedence that decides whether an update is offered.

#include <gtest/gtest.h>

#include "update/semver.h"

namespace tavrune::update {
namespace {

TEST(UpdateSemver, ParsesStrictlyAndKeepsEveryPart) {
    // The pre-release splits at dots into three identifiers, hyphens being allowed inside one;
    // build metadata is kept as a single text.
    const auto full = parse_semver("1.20.300-rc.1.x-y+build.7");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->major, 1u);
    EXPECT_EQ(full->minor, 20u);
    EXPECT_EQ(full->patch, 300u);
    EXPECT_EQ(full->pre_release, (std::vector<std::string>{"rc", "1", "x-y"}));
    EXPECT_EQ(full->build, "build.7");

    // 18446744073709551616 is 2^64, one past the largest 64-bit value; the others lack parts,
    // carry prefixes, leading zeros, empty identifiers, spaces or characters outside the allowed
    // set.
    const char* refused[] = {
        "",
        "1",
        "1.2",
        "1.2.3.4",
        "v1.2.0",
        "01.2.0",
        "1.02.0",
        "1.2.00",
        "1.2.0-",
        "1.2.0-01",
        "1.2.0-rc..1",
        "1.2.0+",
        "1.2.0+a..b",
        "1.2.0-r_c",
        " 1.2.0",
        "1.2.0 ",
        "1.-2.0",
        "1.2.x",
        "18446744073709551616.0.0",
    };
    for (const char* text : refused) {
        EXPECT_FALSE(parse_semver(text)) << '"' << text << '"';
    }
    // Leading zeros are allowed in build metadata and inside alphanumeric identifiers.
    EXPECT_TRUE(parse_semver("1.2.0-0a+001"));
    // 2^64 - 1, the largest 64-bit value, still parses.
    EXPECT_TRUE(parse_semver("18446744073709551615.0.0"));
}

TEST(UpdateSemver, PrecedenceFollowsTheStandardsOrder) {
    // Each strictly below the next.
    const char* ascending[] = {
        "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
        "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
        "1.0.0-rc.1",  "1.0.0",         "1.1.9",
        "1.2.0-rc.1",  "1.2.0",         "1.2.1",
        "1.10.0",      "2.0.0-0",       "2.0.0-1",
        "2.0.0-10",    "2.0.0-9a",      "2.0.0",
    };
    // Each adjacent pair is checked both ways; "2.0.0-10" sits below "2.0.0-9a" because numeric
    // identifiers rank below alphanumeric ones.
    for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
        const auto lower = parse_semver(ascending[i]);
        const auto higher = parse_semver(ascending[i + 1]);
        ASSERT_TRUE(lower && higher) << ascending[i] << " / " << ascending[i + 1];
        EXPECT_EQ(compare_precedence(*lower, *higher), std::strong_ordering::less)
            << ascending[i] << " < " << ascending[i + 1];
        EXPECT_EQ(compare_precedence(*higher, *lower), std::strong_ordering::greater);
    }
    // Build metadata plays no part; numeric identifiers of any length compare as numbers.
    EXPECT_EQ(compare_precedence(*parse_semver("1.2.0+a"), *parse_semver("1.2.0+b")),
              std::strong_ordering::equal);
    // Both numbers are beyond 64 bits, and a text comparison would put the "9…" identifier above
    // the "1…" one, so only a numeric comparison gives less.
    EXPECT_EQ(compare_precedence(*parse_semver("1.0.0-99999999999999999999"),
                                 *parse_semver("1.0.0-100000000000000000000")),
              std::strong_ordering::less);
}

}  // namespace
}  // namespace tavrune::update
