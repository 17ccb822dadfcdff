#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace tavrune::app {

struct SemanticVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre_release;  // empty: none
    std::string build;        // empty: none

    bool operator==(const SemanticVersion&) const = default;
};

// "MAJOR.MINOR.PATCH[-PRE][+BUILD]": numbers without leading zeros, identifiers of
// [0-9A-Za-z-] separated by dots.
Result<SemanticVersion> parse_semantic_version(std::string_view text);

}  // namespace tavrune::app
