#pragma once

// The update package: a gzip-compressed tar archive holding the program "tavrune" and its
// registry-tool stand-in "reg" as regular files (names may carry a leading "./"; a "." folder
// entry is allowed, nothing else).

#include <cstdint>
#include <string_view>

#include "platform/result.h"

namespace tavrune::update {

inline constexpr std::string_view package_program_name = "tavrune";
inline constexpr std::string_view package_reg_tool_name = "reg";

// Receives the files of a package as they are read.
class PackageFileSink {
public:
    virtual ~PackageFileSink() = default;
    // The file `name` (`package_program_name` or `package_reg_tool_name`, each at most once)
    // begins; its bytes follow.
    virtual platform::Status begin_file(std::string_view name) = 0;
    virtual platform::Status file_data(std::string_view bytes) = 0;
};

// Reads both files out of `archive` into `sink` piece by piece, refusing any file larger than
// `max_file_bytes`. A refusal may come after some of the files' bytes went to `sink`; a failure of
// `sink` ends the reading with that failure.
platform::Status read_package(std::string_view archive, std::uint64_t max_file_bytes, PackageFileSink& sink);

}  // namespace tavrune::update
