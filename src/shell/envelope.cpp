#include "shell/envelope.h"

#include <limits>
#include <string>

namespace tavrune::shell {

namespace {

// Signed integers are taken as they are, and unsigned ones only up to INT64_MAX; floats, strings
// and larger unsigned numbers give none. Example: 9223372036854775808 (2^63) is unsigned and one
// above the limit, so it is refused.
std::optional<std::int64_t> whole_number(const nlohmann::json& value) {
    if (value.is_number_integer() && !value.is_number_unsigned()) {
        return value.get<std::int64_t>();
    }
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return static_cast<std::int64_t>(number);
        }
    }
    return std::nullopt;
}

std::optional<unsigned> hex_unit(std::string_view text, std::size_t at) {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') {
        return std::nullopt;
    }
    unsigned unit = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
        const char c = text[i];
        unit <<= 4;
        if (c >= '0' && c <= '9') {
            unit |= static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            unit |= static_cast<unsigned>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            unit |= static_cast<unsigned>(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
    }
    return unit;
}

bool is_high_surrogate(unsigned unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool is_low_surrogate(unsigned unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// The page's JSON.stringify writes a lone surrogate as an escape, which is no Unicode text; it is
// read as U+FFFD, so that the call still names its callbacks and gets its answer.
std::string without_lone_surrogates(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        // A backslash as the very last character is copied as it is, and the parser then refuses
        // the text.
        if (text[i] != '\\' || i + 1 >= text.size()) {
            out.push_back(text[i++]);
            continue;
        }
        const auto unit = hex_unit(text, i);
        if (!unit) {
            out.append(text.substr(i, 2));  // another escape, or \u with bad digits for the parser
            i += 2;
            continue;
        }
        if (is_high_surrogate(*unit)) {
            if (const auto next = hex_unit(text, i + 6); next && is_low_surrogate(*next)) {
                out.append(text.substr(i, 12));
                i += 12;
                continue;
            }
        }
        if (is_high_surrogate(*unit) || is_low_surrogate(*unit)) {
            out.append("\\uFFFD");
        } else {
            out.append(text.substr(i, 6));
        }
        i += 6;
    }
    return out;
}

}  // namespace

std::optional<Envelope> parse_envelope(std::string_view text) {
    // Without a callback and with exceptions off, malformed text gives a discarded value instead
    // of throwing.
    auto root = nlohmann::json::parse(without_lone_surrogates(text), nullptr, false);
    if (root.is_discarded() || !root.is_object()) {
        return std::nullopt;
    }
    const auto cmd = root.find("cmd");
    const auto callback = root.find("callback");
    const auto error = root.find("error");
    // Only the presence of `callback` and `error` is checked here; whole_number then checks their
    // type and range.
    if (cmd == root.end() || !cmd->is_string() || callback == root.end() || error == root.end()) {
        return std::nullopt;
    }
    const auto callback_id = whole_number(*callback);
    const auto error_id = whole_number(*error);
    if (!callback_id || !error_id) {
        return std::nullopt;
    }
    Envelope envelope;
    envelope.cmd = std::move(cmd->get_ref<std::string&>());
    envelope.callback = *callback_id;
    envelope.error = *error_id;
    if (const auto payload = root.find("payload"); payload != root.end()) {
        envelope.payload = std::move(*payload);
    }
    return envelope;
}

}  // namespace tavrune::shell
