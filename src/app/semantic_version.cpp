/*
 * Parses semantic version text from the right. The build part after the first "+" is cut off
 * first, then the pre-release part after the first "-" of what remains. Three dot-separated
 * numbers must be left over.
 */
#include "app/semantic_version.h"

#include <charconv>

namespace tavrune::app {

namespace {

bool is_identifier_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool valid_identifiers(std::string_view text) {
    if (text.empty()) {
        return false;
    }
    std::size_t start = 0;
    while (true) {
        // A missing dot is treated as the end of the text. Empty parts fail, as in "rc..1" or
        // "rc.".
        const std::size_t end = std::min(text.find('.', start), text.size());
        const std::string_view part = text.substr(start, end - start);
        if (part.empty()) {
            return false;
        }
        for (const char c : part) {
            if (!is_identifier_char(c)) {
                return false;
            }
        }
        if (end == text.size()) {
            return true;
        }
        start = end + 1;
    }
}

bool parse_number(std::string_view text, std::uint64_t& out) {
    // Leading zeros are refused: "0" passes and "01" fails. A number beyond 64 bits fails in
    // `from_chars`.
    if (text.empty() || (text.size() > 1 && text.front() == '0')) {
        return false;
    }
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

Result<SemanticVersion> parse_semantic_version(std::string_view text) {
    const auto invalid = [&] { return fail("`" + std::string(text) + "` is no semantic version"); };
    SemanticVersion version;
    std::string_view rest = text;
    // The build is cut first because it may contain "-". For "1.2.3-rc.1+b.5" the build is "b.5"
    // and the pre-release "rc.1". A second "+" fails as a non-identifier character.
    if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
        version.build = std::string(rest.substr(plus + 1));
        if (!valid_identifiers(version.build)) {
            return invalid();
        }
        rest = rest.substr(0, plus);
    }
    if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
        version.pre_release = std::string(rest.substr(dash + 1));
        if (!valid_identifiers(version.pre_release)) {
            return invalid();
        }
        rest = rest.substr(0, dash);
    }
    const auto first = rest.find('.');
    const auto second = first == std::string_view::npos ? first : rest.find('.', first + 1);
    if (second == std::string_view::npos || rest.find('.', second + 1) != std::string_view::npos ||
        !parse_number(rest.substr(0, first), version.major) ||
        !parse_number(rest.substr(first + 1, second - first - 1), version.minor) ||
        !parse_number(rest.substr(second + 1), version.patch)) {
        return invalid();
    }
    return version;
}

}  // namespace tavrune::app
