#pragma once

// How a JSON value is named in the errors of the readers: "null", "boolean `true`",
// "integer `{}`", "floating point `{}`", "string" and the text in double quotation marks,
// "sequence" for an array, "map" for an object. `Node` is a parsed form's node (JsonKind kind(),
// boolean(), unsigned_value(), negative_value(), float_value(), string_value()).

#include <charconv>
#include <cmath>
#include <string>

#include "text/json_kind.h"

namespace tavrune::text {

// How a floating-point number appears inside "floating point `{}`".
inline std::string float_text(double value) {
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value < 0 ? "-inf" : "inf";
    }
    char buffer[32];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    std::string text(buffer, end);
    if (text.find_first_of(".e") == std::string::npos) {
        text += ".0";
    }
    return text;
}

template <typename Node>
std::string found_text(const Node& node) {
    switch (node.kind()) {
        case JsonKind::null:
            return "null";
        case JsonKind::boolean:
            return node.boolean() ? "boolean `true`" : "boolean `false`";
        case JsonKind::unsigned_integer:
            return "integer `" + std::to_string(node.unsigned_value()) + "`";
        case JsonKind::negative_integer:
            return "integer `" + std::to_string(node.negative_value()) + "`";
        case JsonKind::floating:
            return "floating point `" + float_text(node.float_value()) + "`";
        case JsonKind::string:
            return "string \"" + node.string_value() + "\"";
        case JsonKind::array:
            return "sequence";
        case JsonKind::object:
            return "map";
        case JsonKind::other:
            break;
    }
    return "byte array";
}

}  // namespace tavrune::text
