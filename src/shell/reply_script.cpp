/*
 * Builds the script text that native code evaluates to hand a reply to the bridge. reply_text
 * forms the reply's JSON, js_string_literal quotes that JSON and the page token as JavaScript
 * string literals, and reply_script joins them into one call of the reply function.
 */
#include "shell/reply_script.h"

#include <array>

#include "text/json_writer.h"
#include "text/utf8.h"

namespace tavrune::shell {

namespace {

void append_unicode_escape(std::string& out, char32_t code) {
    static constexpr std::array<char, 16> digits{'0', '1', '2', '3', '4', '5', '6', '7',
                                                 '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) {
        out.push_back(digits[(code >> shift) & 0xF]);
    }
}

}  // namespace

std::string js_string_literal(std::string_view bytes) {
    // Ill-formed input is replaced before the walk, so next_code_point always finds a code point.
    // The reserve covers only the text and its two quotes; escapes grow the string further.
    const std::string text = text::utf8_lossy(bytes);
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = pos;
        const auto code = text::next_code_point(text, pos);
        if (!code) {
            break;  // cannot happen: the text is well formed
        }
        switch (*code) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '<':
            case '>':
            case '&':
            case 0x2028:
            case 0x2029:
                append_unicode_escape(out, *code);
                break;
            default:
                if (*code < 0x20 || *code == 0x7F) {
                    append_unicode_escape(out, *code);
                } else {
                    // Any other code point is copied as its original UTF-8 bytes, from start to
                    // the position that next_code_point advanced to.
                    out.append(text, start, pos - start);
                }
        }
    }
    out.push_back('"');
    return out;
}

// The payload is inserted unchecked, so it must already be JSON. For example, id 7 with payload
// true gives {"id":7,"payload":true}.
std::string reply_text(std::int64_t id, std::string_view payload_json) {
    std::string text = "{\"id\":";
    text::write_i64(text, id);
    text += ",\"payload\":";
    text.append(payload_json);
    text.push_back('}');
    return text;
}

// Both arguments are quoted, so a reply text holding quotes or markup cannot end the literal. For
// example, token ab, id 1 and payload null give
// __tavruneReply("ab","{\"id\":1,\"payload\":null}").
std::string reply_script(std::string_view token, std::int64_t id, std::string_view payload_json) {
    std::string script(reply_function);
    script.push_back('(');
    script += js_string_literal(token);
    script.push_back(',');
    script += js_string_literal(reply_text(id, payload_json));
    script.push_back(')');
    return script;
}

}  // namespace tavrune::shell
