/*
 * `begin` creates a hidden file beside the target and sets its mode, `append` writes through the
 * open descriptor, `finish` flushes and closes it, and `commit` finishes, renames it over the
 * target and flushes the folder. A non-empty `m_temporary` means a new file exists that this
 * object owns; `discard` unlinks it, so every early return after construction leaves nothing
 * behind. An open `m_fd` means writing is still possible.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/descriptor_io_linux.h"
#include "platform/os_error.h"
#include "platform/staged_file.h"
#include "platform/temporary_files_linux.h"
#include "platform/unique_fd.h"

namespace tavrune::platform {

StagedFile::StagedFile(std::filesystem::path target, std::filesystem::path temporary)
    : m_target(std::move(target)), m_temporary(std::move(temporary)) {}

// The moved-from object gets an empty `m_temporary`, so its destructor unlinks nothing.
StagedFile::StagedFile(StagedFile&& other) noexcept
    : m_target(std::move(other.m_target)),
      m_temporary(std::exchange(other.m_temporary, {})),
      m_fd(std::move(other.m_fd)) {}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
    if (this != &other) {
        // The file this object was staging is removed before it takes over the other's.
        discard();
        m_target = std::move(other.m_target);
        m_temporary = std::exchange(other.m_temporary, {});
        m_fd = std::move(other.m_fd);
    }
    return *this;
}

StagedFile::~StagedFile() {
    discard();
}

void StagedFile::discard() {
    m_fd.reset();
    if (!m_temporary.empty()) {
        ::unlink(m_temporary.c_str());
        m_temporary.clear();
    }
}

Result<StagedFile> StagedFile::create(const std::filesystem::path& target, std::string_view contents,
                                      unsigned mode) {
    auto staged = begin(target, mode);
    if (!staged) {
        return staged;
    }
    // On every failure the destructor removes the new file.
    if (auto written = staged->append(contents); !written) {
        return fail(written.error());
    }
    if (auto finished = staged->finish(); !finished) {
        return fail(finished.error());
    }
    return staged;
}

Result<StagedFile> StagedFile::begin(const std::filesystem::path& target, unsigned mode) {
    struct stat old_info {};
    // lstat, not stat: a symbolic link at `target` fails S_ISREG, so the bits of whatever it
    // points to are not copied and `mode` is used.
    if (::lstat(target.c_str(), &old_info) == 0 && S_ISREG(old_info.st_mode)) {
        mode = old_info.st_mode & 0777;
    }
    std::filesystem::path temporary;
    // Created as 0600 and given its final bits by fchmod below; fchmod is not subject to the
    // umask, so the final mode is exactly `mode`.
    auto created = create_temporary_of(target, temporary, 0600);
    if (!created) {
        return fail(os_error_text(created.error()));
    }
    // From here on the destructor removes the new file on every failure.
    StagedFile staged(target, temporary);
    staged.m_fd = std::move(*created);
    if (::fchmod(staged.m_fd.get(), static_cast<mode_t>(mode & 0777)) != 0) {
        return fail(last_os_error_text());
    }
    return staged;
}

Status StagedFile::append(std::string_view bytes) {
    // After `finish` or `commit` the descriptor is closed, so a late append fails with EBADF
    // rather than writing nowhere.
    if (!m_fd) {
        return fail(os_error_text(EBADF));
    }
    return write_all(m_fd.get(), bytes);
}

Status StagedFile::finish() {
    if (!m_fd) {
        // Finished before, or committed or discarded.
        if (m_temporary.empty()) {
            // No new file is left, because it was committed or discarded, so there is nothing to
            // finish.
            return fail(os_error_text(ENOENT));
        }
        return {};
    }
    if (::fsync(m_fd.get()) != 0) {
        return fail(last_os_error_text());
    }
    // A late write error may only show up when the file is closed.
    if (::close(m_fd.release()) != 0) {
        return fail(last_os_error_text());
    }
    return {};
}

void StagedFile::remove_leftovers(const std::filesystem::path& target) {
    remove_left_temporaries(target);
}

Status StagedFile::commit() {
    if (m_temporary.empty()) {
        return fail(os_error_text(ENOENT));
    }
    if (auto finished = finish(); !finished) {
        return finished;
    }
    // rename replaces the target in one step, so a reader sees the old file or the new one, never
    // a mix.
    if (::rename(m_temporary.c_str(), m_target.c_str()) != 0) {
        return fail(last_os_error_text());
    }
    // Cleared before the folder flush, so the destructor no longer unlinks the file, which now
    // bears the target's name.
    m_temporary.clear();
    sync_parent_folder(m_target);
    return {};
}

}  // namespace tavrune::platform
