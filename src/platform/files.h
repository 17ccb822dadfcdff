#pragma once

// Whole-file reads and writes. Failures are the system's text, "{message} (os error {code})",
// of the call that failed.

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace tavrune::platform {

Result<std::string> read_whole_file(const std::filesystem::path& path);

// Whether there is an entry at `path`, links followed; the kind of entry is not asked.
bool entry_exists(const std::filesystem::path& path);

// Appends `bytes` to the file at `path` in a single write, creating the file (rw-r--r-- before
// the umask) when it is missing.
Status append_to_file(const std::filesystem::path& path, std::string_view bytes);

// Creates `folder` with every missing ancestor; a folder that already exists is no failure, any
// other entry of that name is.
Status create_folders(const std::filesystem::path& folder);

// Replaces the file at `path` by `contents` without ever leaving it empty or partial: the text is
// written to a new file in the same folder, flushed to disk and renamed over `path`, then the
// folder is flushed. A failure at any step leaves the old file whole and removes the new one.
// An existing file keeps its permission bits; symbolic links are followed to the file they name,
// which is created or replaced beside its own folder's entries while the links stay. The checks
// that writing in place would make (a folder at `path`, a file that may not be written) fail the
// same way before anything is written. New files that earlier calls left behind, ended before
// their rename, are removed first. When the folder may not be written but the existing file may,
// the file is written in place instead, and a failure while writing may leave it partial.
Status replace_file(const std::filesystem::path& path, std::string_view contents);

}  // namespace tavrune::platform
