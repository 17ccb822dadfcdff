/*
 * Checks reply_script and js_string_literal by running the scripts they build in a real JavaScript
 * engine. evaluate first defines a function under the name reply_function that stores its two
 * arguments in a global. It then runs the script under test and reads the stored page and text
 * back. The text goes through JSON.stringify, so it can be compared with an nlohmann dump of the
 * expected string. The parameterised test feeds texts with quotes, markup, line separators,
 * controls and invalid UTF-8, and requires each to arrive as utf8_lossy of itself.
 */
#include "shell/reply_script.h"

#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <nlohmann/json.hpp>
#include <string>

#include "text/utf8.h"

namespace tavrune::shell {
namespace {

// Runs `script` in a real JavaScript engine with a reply function that keeps its arguments.
struct Evaluated {
    // Set only when the script ran without an exception and the reply function was called.
    bool ran = false;
    std::string page;
    // The JSON form of the second argument, not its raw characters.
    std::string text;
};

// One engine for the whole run, never released: the engine's own tear-down is not this test's.
JSCContext* engine() {
    static JSCContext* const context = jsc_context_new();
    return context;
}

// Each call runs the prelude again, so seen is reset to null and an earlier test's reply cannot be
// mistaken for this one's.
Evaluated evaluate(const std::string& script) {
    JSCContext* context = engine();
    // Clears any exception left by an earlier evaluation; otherwise the exception check below
    // would fail for every later script.
    jsc_context_clear_exception(context);
    Evaluated result;
    const std::string prelude =
        "var seen = null; function " + std::string(reply_function) + "(page, text) { seen = [page, text]; }";
    // The prelude's result is not needed, so its reference is dropped at once.
    g_object_unref(jsc_context_evaluate(context, prelude.c_str(), -1));
    // The byte length is passed instead of -1, so the engine reads exactly script.size() bytes and
    // does not stop at a NUL.
    JSCValue* value = jsc_context_evaluate(context, script.c_str(), static_cast<gssize>(script.size()));
    g_object_unref(value);
    if (jsc_context_get_exception(context) == nullptr) {
        // Gives JSON null when nothing was stored, which jsc_value_is_null tells apart from a
        // stored pair.
        JSCValue* seen = jsc_context_evaluate(context, "seen === null ? null : JSON.stringify(seen)", -1);
        if (!jsc_value_is_null(seen)) {
            JSCValue* page = jsc_context_evaluate(context, "seen[0]", -1);
            JSCValue* text = jsc_context_evaluate(context, "seen[1]", -1);
            // As JSON, so that NUL characters survive the way back.
            JSCValue* text_json = jsc_context_evaluate(context, "JSON.stringify(seen[1])", -1);
            // The plain text value is swapped for its JSON form, so the two unrefs below release
            // one reference each.
            g_object_unref(text);
            text = text_json;
            char* page_chars = jsc_value_to_string(page);
            char* text_chars = jsc_value_to_string(text);
            // Both C strings are copied into std::string fields before g_free releases them. A raw
            // NUL would cut page_chars short here, which is why text is read as JSON.
            result = {true, page_chars, text_chars};
            g_free(page_chars);
            g_free(text_chars);
            g_object_unref(page);
            g_object_unref(text);
        }
        g_object_unref(seen);
    }
    return result;
}

struct LiteralCase {
    const char* name;
    std::string text;
};

class JsStringLiteral : public ::testing::TestWithParam<LiteralCase> {};

// Each text reaches the page's reply function as it was, bytes that are not UTF-8 as U+FFFD,
// and nothing in it escapes the literal.
TEST_P(JsStringLiteral, ReadsBackAsTheTextInARealEngine) {
    const auto& text = GetParam().text;
    // The script first runs a reply for page-token and then calls the reply function directly for
    // page "second". The second call overwrites seen, so only the hand-written literals are
    // checked.
    const auto evaluated = evaluate(reply_script("page-token", 7, "0") + ";" + std::string(reply_function) +
                                    "(" + js_string_literal("second") + "," + js_string_literal(text) + ")");
    ASSERT_TRUE(evaluated.ran);
    EXPECT_EQ(evaluated.page, "second");
    // The expected value is the lossy UTF-8 reading of the input, dumped by nlohmann so both sides
    // are compared as JSON text. For example, the bytes FF C0 80 E2 82 become four U+FFFD
    // characters.
    EXPECT_EQ(evaluated.text, nlohmann::json(text::utf8_lossy(text)).dump());
}

// Each case's name becomes the test's suffix through the generator below. The controls text is
// built with an explicit length of 23, so its NUL byte is kept.
INSTANTIATE_TEST_SUITE_P(
    Injections, JsStringLiteral,
    ::testing::Values(LiteralCase{"quotes", "\"'`${1}`"}, LiteralCase{"breakout", "\"); alert(1); (\""},
                      LiteralCase{"script_end", "</script><script>alert(1)</script>"},
                      LiteralCase{"backslashes", "\\\\\\u0041\\"},
                      LiteralCase{"line_separators", "a\u2028b\u2029c"},
                      LiteralCase{"controls", std::string("nul\0tab\tnl\nescape\x1b del\x7f", 23)},
                      LiteralCase{"lone_surrogate_bytes", "a\xED\xA0\x80z"},
                      LiteralCase{"bad_bytes", "\xFF\xC0\x80\xE2\x82"},
                      LiteralCase{"non_ascii", "塔弗伦 😀 é"}, LiteralCase{"empty", ""}),
    [](const ::testing::TestParamInfo<LiteralCase>& param) { return std::string(param.param.name); });

TEST(JsStringLiteral, LeavesNoMarkupOrLineSeparatorInTheScriptText) {
    const auto literal = js_string_literal("</script>&\u2028\u2029");
    EXPECT_EQ(literal, "\"\\u003c/script\\u003e\\u0026\\u2028\\u2029\"");
}

TEST(ReplyScript, CarriesTheReplyTextOfIdAndPayload) {
    // reply_text puts the payload in as JSON text rather than quoting it as a string.
    EXPECT_EQ(reply_text(-3, "{\"a\":[1]}"), "{\"id\":-3,\"payload\":{\"a\":[1]}}");
    // reply_script delivers that reply text to the reply function together with the page token.
    const auto evaluated = evaluate(reply_script("p1", 12, "\"x\""));
    ASSERT_TRUE(evaluated.ran);
    EXPECT_EQ(evaluated.page, "p1");
    EXPECT_EQ(evaluated.text, nlohmann::json("{\"id\":12,\"payload\":\"x\"}").dump());
}

}  // namespace
}  // namespace tavrune::shell
