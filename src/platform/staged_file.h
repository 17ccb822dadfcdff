#pragma once

// Atomic replacement of a file in two steps, so that several files can be written before any of
// them is replaced: `create` (or `begin`, `append` and `finish`, for contents that come in pieces)
// writes and flushes the new contents beside the old file, `commit` renames them over it. At any
// moment the target is whole, old or new.

#include <filesystem>
#include <string_view>

#include "platform/result.h"
#include "platform/unique_fd.h"

namespace tavrune::platform {

class StagedFile {
public:
    // Writes `contents` to a new hidden file in the folder of `target` and flushes it to disk.
    // The new file takes the permission bits of a regular file at `target` when there is one,
    // else `mode`. Failures are the system's text of the call that failed; nothing is left behind.
    static Result<StagedFile> create(const std::filesystem::path& target, std::string_view contents,
                                     unsigned mode);
    // As `create`, for contents given later: makes the new file, empty, and keeps it open for
    // `append` until `finish` flushes it to disk.
    static Result<StagedFile> begin(const std::filesystem::path& target, unsigned mode);
    // Adds `bytes` to the new file, between `begin` and `finish`; the system's text on failure.
    Status append(std::string_view bytes);
    // Flushes the new file to disk and closes it; the system's text on failure. `commit` calls it
    // when it has not been called.
    Status finish();

    // Removes the new files of `target` that earlier stagings, ended before their commit or their
    // clean-up (a killed process), left behind: hidden regular files named as `create` names
    // them, nothing else. No staging of `target` may be under way.
    static void remove_leftovers(const std::filesystem::path& target);

    StagedFile(StagedFile&& other) noexcept;
    StagedFile& operator=(StagedFile&& other) noexcept;
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    // Removes the new file unless it was committed.
    ~StagedFile();

    // Renames the new file over the target (a symbolic link there is replaced, not followed),
    // then flushes the folder so that the rename itself is durable. A failed rename leaves the
    // target as it was; a failed flush of the folder cannot be undone and is not reported.
    Status commit();

    const std::filesystem::path& target() const { return m_target; }

private:
    StagedFile(std::filesystem::path target, std::filesystem::path temporary);
    void discard();

    std::filesystem::path m_target;
    std::filesystem::path m_temporary;  // empty once committed or discarded
    UniqueFd m_fd;                      // open from `begin` to `finish`
};

}  // namespace tavrune::platform
