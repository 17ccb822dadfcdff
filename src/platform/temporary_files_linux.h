#pragma once

// The new files that replace a file by a rename, for the platform layer's own implementation
// files: ".{file name}.{8 letters or digits}.tmp" beside the file they are to replace.

#include <filesystem>
#include <string>

#include "platform/result.h"
#include "platform/unique_fd.h"

namespace tavrune::platform {

// Creates a new temporary file of `target` with `mode` (before the umask) and opens it for
// writing; `name` receives its path. Never opens an existing entry. The errno on failure.
Result<UniqueFd, int> create_temporary_of(const std::filesystem::path& target, std::filesystem::path& name,
                                          unsigned mode);

// Whether `name` (a file name, no folder) is one that `create_temporary_of(target)` makes.
bool is_temporary_of(const std::string& name, const std::filesystem::path& target);

// Removes the temporary files of `target` that writers ended before their rename left behind:
// regular files with such a name only. The caller makes sure that no writer of `target` is still
// at work. Failures change nothing.
void remove_left_temporaries(const std::filesystem::path& target);

}  // namespace tavrune::platform
