#pragma once

// Puts the files of a verified package in place of the installed ones.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "update/package.h"

namespace tavrune::update {

// "cannot write the update into the folder {folder}: {reason}"
std::string folder_failure_text(const std::filesystem::path& folder, std::string_view reason);

// Replaces `program` and the stand-in "reg" beside it by the files of the package `archive` (read
// as `read_package` reads it, each file written out as it is unpacked). New files that an earlier
// installation left behind are removed first. Both new files are written and flushed, so a
// folder that cannot be written (or a package that is refused) fails with nothing changed; then
// each is renamed over its old file, the stand-in first and the program last, so that at any
// moment each file is whole, old or new. When the program cannot be replaced, the old stand-in is
// put back. A new file keeps the permission bits of the one it replaces (0755 when there is
// none). Installations must not overlap.
platform::Status install_package(std::string_view archive, std::uint64_t max_file_bytes,
                                 const std::filesystem::path& program);

}  // namespace tavrune::update
