/*
 * Checks that page_text turns a JavaScript value from a real engine into UTF-8 text. Strings come
 * back with each unpaired surrogate as U+FFFD. Any other value, or a null pointer, reads as no
 * text. page_text_property reads one string property of an object. The read helper evaluates an
 * expression in a shared context, expects no exception, converts the result and then drops the
 * value's reference. The last test sends a hand-built property holding lone surrogates through
 * parse_envelope, to show that such text still parses.
 */
#include "shell/page_text.h"

#include <gtest/gtest.h>

#include <string>

#include "shell/envelope.h"

namespace tavrune::shell {
namespace {

// One engine for the whole run, never released: the engine's own tear-down is not this test's.
JSCContext* engine() {
    // The function-local static is created on the first call, and every later call returns the
    // same context.
    static JSCContext* const context = jsc_context_new();
    return context;
}

// Returns page_text's reading of the evaluated expression. The value's reference is released only
// after page_text has returned an owned std::string.
std::optional<std::string> read(const char* expression) {
    JSCValue* value = jsc_context_evaluate(engine(), expression, -1);
    // EXPECT rather than ASSERT, so page_text still runs on whatever value the evaluation gave,
    // and the failing expression is named.
    EXPECT_EQ(jsc_context_get_exception(engine()), nullptr) << expression;
    auto text = page_text(value);
    g_object_unref(value);
    return text;
}

// U+FFFD, the replacement character, written as its three UTF-8 bytes.
const std::string r = "\xEF\xBF\xBD";

// A surrogate counts as paired only when a high one (D800–DBFF) is directly followed by a low one
// (DC00–DFFF). D83D DE00 gives one four-byte character. D83D, é, DE00 gives two replacements
// around é. A low surrogate before a high one gives two replacements. The last case shows that an
// embedded NUL is kept, so the length comes from the string and not from a terminator.
TEST(PageText, ReadsLoneSurrogatesAsReplacementCharacters) {
    const struct {
        const char* expression;
        std::string text;
    } cases[] = {
        {"'a' + String.fromCharCode(0xD800) + 'b'", "a" + r + "b"},
        {"String.fromCharCode(0xDFFF)", r},
        {"'x' + String.fromCharCode(0xDBFF)", "x" + r},
        {"String.fromCharCode(0xD800, 0xD800)", r + r},
        {"String.fromCharCode(0xDC00, 0xD800)", r + r},
        {"String.fromCharCode(0xD83D, 0xDE00)", "\xF0\x9F\x98\x80"},
        {"String.fromCharCode(0xD83D) + '\\u00e9' + String.fromCharCode(0xDE00)", r + "\xC3\xA9" + r},
        {"'\\u00e9t\\u00e9'", "\xC3\xA9t\xC3\xA9"},
        {"'\\u5854'", "\xE5\xA1\x94"},
        {"''", ""},
        {"'a\\u0000b'", std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read(c.expression), c.text) << c.expression;
    }
}

// Numbers, null, undefined, objects, arrays and booleans all give no text, rather than their
// JavaScript string form; 1 does not become "1".
TEST(PageText, OnlyStringsAreTexts) {
    for (const char* expression : {"1", "null", "undefined", "({})", "[]", "true"}) {
        EXPECT_FALSE(read(expression)) << expression;
    }
    // A null value pointer is accepted and reads as no text.
    EXPECT_FALSE(page_text(nullptr));
}

TEST(PageText, ReadsAStringPropertyOfAnObject) {
    // detail holds a JSON envelope that the page builds by concatenation, with a lone high
    // surrogate inside cmd and a lone low one inside payload.s. n is a number.
    JSCValue* message =
        jsc_context_evaluate(engine(),
                             "({ page: 'p1', detail: '{\"cmd\":\"no_such' + String.fromCharCode(0xD800) +"
                             " '\",\"callback\":1,\"error\":2,\"payload\":{\"s\":\"' + "
                             "String.fromCharCode(0xDC00) + '\"}}', n: 3 })",
                             -1);
    EXPECT_EQ(page_text_property(message, "page"), "p1");
    // A property that exists but is not a string reads the same as an absent one.
    EXPECT_FALSE(page_text_property(message, "n"));
    EXPECT_FALSE(page_text_property(message, "absent"));
    const auto detail = page_text_property(message, "detail");
    ASSERT_TRUE(detail);
    // The envelope a page put together by hand is read, so its call gets an answer.
    const auto envelope = parse_envelope(*detail);
    ASSERT_TRUE(envelope) << *detail;
    // The lone surrogate arrives as U+FFFD, so cmd names no real command but is still valid UTF-8
    // for the parser.
    EXPECT_EQ(envelope->cmd, "no_such" + r);
    EXPECT_EQ(envelope->callback, 1);
    EXPECT_EQ(envelope->payload["s"], r);
    g_object_unref(message);

    // A number has no properties to read, so asking it for detail also gives no text.
    JSCValue* number = jsc_value_new_number(engine(), 1);
    EXPECT_FALSE(page_text_property(number, "detail"));
    g_object_unref(number);
}

}  // namespace
}  // namespace tavrune::shell
