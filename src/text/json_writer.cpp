/*
 * Appends JSON scalar texts to the end of a caller's string without clearing it. A caller builds a
 * record by calling these in sequence and adding the braces, commas and colons itself. Numbers go
 * through std::to_chars, which does not depend on the locale.
 */
#include "text/json_writer.h"

#include <charconv>
#include <cmath>

namespace tavrune::text {

void write_string(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    for (const char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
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
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    out += "\\u00";
                    out.push_back(hex[(static_cast<unsigned char>(c) >> 4) & 0xF]);
                    out.push_back(hex[static_cast<unsigned char>(c) & 0xF]);
                } else {
                    out.push_back(c);
                }
        }
    }
    out.push_back('"');
}

void write_u64(std::string& out, std::uint64_t value) {
    // 24 bytes hold the 20 digits of the largest uint64_t; for int64_t, the 19 digits plus a sign
    // also fit.
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    out.append(buffer, end);
}

void write_i64(std::string& out, std::int64_t value) {
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    out.append(buffer, end);
}

void write_f64(std::string& out, double value) {
    if (!std::isfinite(value)) {
        write_null(out);
        return;
    }
    // 32 bytes are enough for the shortest round-trip text of any finite double.
    char buffer[32];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    const std::string_view text(buffer, static_cast<size_t>(end - buffer));
    out += text;
    // For example 3.0 formats as "3" and becomes "3.0", and -0.0 becomes "-0.0"; 1e+20 already has
    // an 'e' and is left as it is.
    if (text.find_first_of(".e") == std::string_view::npos) {
        out += ".0";
    }
}

void write_bool(std::string& out, bool value) {
    out += value ? "true" : "false";
}

void write_null(std::string& out) {
    out += "null";
}

}  // namespace tavrune::text
