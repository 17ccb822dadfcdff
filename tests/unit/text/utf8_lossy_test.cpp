/*
 * Checks that utf8_lossy keeps well-formed UTF-8 as it is and replaces each maximal ill-formed
 * part with one U+FFFD. A truncated but otherwise valid start such as E2 82 becomes one
 * replacement. Bytes that can never continue a sequence each become their own replacement.
 */
#include "text/utf8.h"

#include <gtest/gtest.h>

using tavrune::text::utf8_lossy;

// E0 80 AF gives three replacements because 80 cannot follow E0, so E0 stands alone and so does
// each byte after it. F4 90 80 80 gives four because F4 may only be followed by 80–8F. ED A0 80
// gives three because A0 cannot follow ED.
TEST(Utf8Lossy, ReplacesEachMaximalIllFormedPart) {
    const std::string r = "\xEF\xBF\xBD";
    const struct {
        const char* what;
        std::string bytes;
        std::string text;
    } cases[] = {
        {"ascii", "abc\n", "abc\n"},
        {"valid multi-byte", "找不到 \xF0\x9F\x98\x80", "找不到 \xF0\x9F\x98\x80"},
        {"lone bytes", "\xFF\xFE", r + r},
        {"truncated sequence is one part",
         "\xE2\x82"
         "A",
         r + "A"},
        {"truncated at the end", "a\xF0\x9F\x98", "a" + r},
        {"stray continuation", "\x80\x80", r + r},
        {"overlong", "\xC0\xAF", r + r},
        {"overlong three bytes", "\xE0\x80\xAF", r + r + r},
        {"surrogate", "\xED\xA0\x80", r + r + r},
        {"above U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8_lossy(c.bytes), c.text) << c.what;
    }
}
