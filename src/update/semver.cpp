/*
 * Parses version text from the outside in: first the build metadata after the first '+', then the
 * pre-release after the first '-' in what remains, then exactly three dot-separated numbers.
 * Precedence compares the three numbers as a tuple, then the pre-release lists identifier by
 * identifier, and never looks at build metadata.
 */
#include "update/semver.h"

#include <algorithm>
#include <tuple>

namespace tavrune::update {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool is_numeric(std::string_view identifier) {
    return std::all_of(identifier.begin(), identifier.end(), is_digit);
}

std::optional<std::uint64_t> parse_number(std::string_view text) {
    // Rejects empty text, any non-digit and a leading zero other than "0" itself: "07" gives
    // nothing, "0" gives 0.
    if (text.empty() || !is_numeric(text) || (text.size() > 1 && text[0] == '0')) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char c : text) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Stops before value * 10 + digit would pass UINT64_MAX, so "18446744073709551615" parses
        // while "18446744073709551616" gives nothing.
        if (value > (UINT64_MAX - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return value;
}

// Always yields at least one part and keeps empty ones: "1..2" gives "1", "" and "2", and "" gives
// a single empty part, which every caller then rejects.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        const auto at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) {
            return parts;
        }
        text.remove_prefix(at + 1);
    }
}

bool valid_identifiers(const std::vector<std::string_view>& identifiers, bool numbers_without_leading_zero) {
    return std::all_of(identifiers.begin(), identifiers.end(), [&](std::string_view identifier) {
        if (identifier.empty() || !std::all_of(identifier.begin(), identifier.end(), is_identifier_char)) {
            return false;
        }
        // The leading-zero rule applies only to numeric identifiers and only when asked, so
        // pre-release "01" fails while build "01" passes.
        return !numbers_without_leading_zero || !is_numeric(identifier) || identifier.size() == 1 ||
               identifier[0] != '0';
    });
}

// Numeric identifiers of any length: without leading zeros a longer one is the larger.
std::strong_ordering compare_identifiers(const std::string& left, const std::string& right) {
    const bool left_numeric = is_numeric(left);
    const bool right_numeric = is_numeric(right);
    if (left_numeric && right_numeric) {
        // Digit strings of equal length compare in the same order as their values, so "9" < "10"
        // by length and "12" < "19" by characters, with no overflow however long they are.
        if (left.size() != right.size()) {
            return left.size() <=> right.size();
        }
        return left.compare(right) <=> 0;
    }
    if (left_numeric != right_numeric) {
        return left_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    return left.compare(right) <=> 0;
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
    SemVer version;
    // Build metadata is cut off first, so a '-' inside it, as in "1.0.0+a-b", is not taken for a
    // pre-release.
    if (const auto plus = text.find('+'); plus != std::string_view::npos) {
        const auto build = text.substr(plus + 1);
        if (!valid_identifiers(split(build, '.'), false)) {
            return std::nullopt;
        }
        version.build = std::string(build);
        text = text.substr(0, plus);
    }
    if (const auto dash = text.find('-'); dash != std::string_view::npos) {
        const auto identifiers = split(text.substr(dash + 1), '.');
        if (!valid_identifiers(identifiers, true)) {
            return std::nullopt;
        }
        version.pre_release.assign(identifiers.begin(), identifiers.end());
        text = text.substr(0, dash);
    }
    const auto numbers = split(text, '.');
    if (numbers.size() != 3) {
        return std::nullopt;
    }
    const auto major = parse_number(numbers[0]);
    const auto minor = parse_number(numbers[1]);
    const auto patch = parse_number(numbers[2]);
    if (!major || !minor || !patch) {
        return std::nullopt;
    }
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

std::strong_ordering compare_precedence(const SemVer& left, const SemVer& right) {
    if (const auto order =
            std::tie(left.major, left.minor, left.patch) <=> std::tie(right.major, right.minor, right.patch);
        order != 0) {
        return order;
    }
    // A release outranks any pre-release with the same numbers: 1.0.0-rc.1 < 1.0.0.
    if (left.pre_release.empty() != right.pre_release.empty()) {
        return left.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    }
    const auto count = std::min(left.pre_release.size(), right.pre_release.size());
    for (std::size_t i = 0; i < count; ++i) {
        if (const auto order = compare_identifiers(left.pre_release[i], right.pre_release[i]); order != 0) {
            return order;
        }
    }
    // When one list begins the other, the longer one is higher: alpha < alpha.1.
    return left.pre_release.size() <=> right.pre_release.size();
}

}  // namespace tavrune::update
