#pragma once

// The update package: a gzip-compressed tar archive holding the program "tavrune" and its
// registry-tool stand-in "reg" as regular files (names may carry a leading "./"; a "." folder
// entry is allowed, nothing else).

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace tavrune::update {

struct PackageFiles {
    std::string program;   // the bytes of "tavrune"
    std::string reg_tool;  // the bytes of "reg"
};

inline constexpr std::string_view package_program_name = "tavrune";
inline constexpr std::string_view package_reg_tool_name = "reg";

// Reads both files out of `archive`, refusing any file larger than `max_file_bytes`.
platform::Result<PackageFiles> unpack_package(std::string_view archive, std::uint64_t max_file_bytes);

}  // namespace tavrune::update
