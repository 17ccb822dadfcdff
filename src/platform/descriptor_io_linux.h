#pragma once

// Writing through file descriptors, for the platform layer's own implementation files.

#include <filesystem>
#include <string_view>

#include "platform/result.h"

namespace tavrune::platform {

// Writes all of `contents`, resuming after interruptions; the system's text on failure.
Status write_all(int fd, std::string_view contents);

// Flushes the folder that holds `file`, so that a rename into it is durable. Failures are not
// reported: the rename has happened and cannot be undone.
void sync_parent_folder(const std::filesystem::path& file);

}  // namespace tavrune::platform
