#pragma once

// Semantic versions: parsing and precedence, as Semantic Versioning 2.0.0 defines them.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrune::update {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre_release;  // the dot-separated identifiers; empty for a release
    std::string build;                     // build metadata; plays no part in precedence

    bool operator==(const SemVer&) const = default;
};

// "MAJOR.MINOR.PATCH[-PRE.RELEASE][+BUILD]", strictly: no leading "v", no leading zeros in
// numbers, no empty identifiers. Nothing for any other text.
std::optional<SemVer> parse_semver(std::string_view text);

// Precedence: numbers compared numerically, a pre-release below its release, pre-release
// identifiers compared one by one (numeric ones numerically and below alphanumeric ones,
// alphanumeric ones in ASCII order, a shorter list below a longer one it begins).
std::strong_ordering compare_precedence(const SemVer& left, const SemVer& right);

}  // namespace tavrune::update
