#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string_view>
#include <utility>

#include "platform/descriptor_io_linux.h"
#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/temporary_files_linux.h"
#include "platform/unique_fd.h"

namespace tavrune::platform {

namespace {

// The calling thread's errno as the system's text; read before any clean-up can change it.
Status failed() {
    return fail(last_os_error_text());
}

bool is_folder(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The name that writing to `path` creates or replaces: symbolic links followed, one by one, to
// the last name, which need not exist yet. A loop fails as opening the path would.
Result<std::filesystem::path> final_target(const std::filesystem::path& path) {
    std::filesystem::path current = path;
    // The kernel's own limit of links in one lookup.
    for (int links = 0; links < 40; ++links) {
        struct stat info {};
        if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            return current;
        }
        char named[PATH_MAX];
        const ssize_t length = ::readlink(current.c_str(), named, sizeof named);
        if (length < 0) {
            return fail(last_os_error_text());
        }
        if (static_cast<std::size_t>(length) == sizeof named) {
            return fail(os_error_text(ENAMETOOLONG));
        }
        const std::filesystem::path next(std::string(named, static_cast<std::size_t>(length)));
        current = next.is_absolute() ? next : current.parent_path() / next;
    }
    return fail(os_error_text(ELOOP));
}

// Truncates the existing file and writes `contents` into it, as saving did before temporary
// files: for a folder that cannot take one. A failure may leave the file empty or partial.
Status write_in_place(const std::filesystem::path& target, std::string_view contents) {
    UniqueFd fd(::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY));
    if (!fd) {
        return failed();
    }
    if (auto written = write_all(fd.get(), contents); !written) {
        return written;
    }
    if (::fsync(fd.get()) != 0) {
        return failed();
    }
    if (::close(fd.release()) != 0) {
        return failed();
    }
    return {};
}

}  // namespace

Result<std::string> read_whole_file(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd) {
        return fail(last_os_error_text());
    }
    std::string contents;
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(last_os_error_text());
        }
        if (count == 0) {
            return contents;
        }
        contents.append(buffer, static_cast<std::size_t>(count));
    }
}

bool entry_exists(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

Status append_to_file(const std::filesystem::path& path, std::string_view bytes) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (!fd) {
        return failed();
    }
    if (::write(fd.get(), bytes.data(), bytes.size()) < 0) {
        return failed();
    }
    return {};
}

Status create_folders(const std::filesystem::path& folder) {
    if (folder.empty()) {
        return {};
    }
    if (::mkdir(folder.c_str(), 0777) == 0) {
        return {};
    }
    // The folder test below sets errno of its own; the answer is mkdir's.
    const int mkdir_error = errno;
    if (mkdir_error != ENOENT) {
        // EEXIST from a folder is success; from a plain file it is the answer.
        return is_folder(folder) ? Status{} : fail(os_error_text(mkdir_error));
    }
    if (!folder.has_parent_path() || folder.parent_path() == folder) {
        return fail(os_error_text(mkdir_error));
    }
    if (auto parent = create_folders(folder.parent_path()); !parent) {
        return parent;
    }
    if (::mkdir(folder.c_str(), 0777) == 0) {
        return {};
    }
    const int second_error = errno;
    return is_folder(folder) ? Status{} : fail(os_error_text(second_error));
}

Status replace_file(const std::filesystem::path& path, std::string_view contents) {
    const auto resolved = final_target(path);
    if (!resolved) {
        return fail(resolved.error());
    }
    const std::filesystem::path& target = *resolved;

    // Open the old file as writing in place would, without changing it, so that a folder in its
    // place or a file that may not be written fails with the same text as before.
    mode_t mode = 0;
    struct stat old_info {};
    bool had_file = false;
    {
        UniqueFd old_file(::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
        if (old_file) {
            if (::fstat(old_file.get(), &old_info) != 0) {
                return failed();
            }
            had_file = true;
            mode = old_info.st_mode & 07777;
        } else if (errno != ENOENT) {
            return failed();
        }
    }

    remove_left_temporaries(target);
    std::filesystem::path temporary;
    auto created = create_temporary_of(target, temporary, 0666);
    if (!created) {
        // A folder that may not be written can still hold a file that may.
        if (had_file && (created.error() == EACCES || created.error() == EPERM)) {
            return write_in_place(target, contents);
        }
        return fail(os_error_text(created.error()));
    }
    UniqueFd fd = std::move(*created);
    // Every failure from here on removes the new file; the old one has not been touched.
    const auto abandon = [&](Status status) {
        fd.reset();
        ::unlink(temporary.c_str());
        return status;
    };
    if (had_file) {
        if (::fchmod(fd.get(), mode) != 0) {
            return abandon(failed());
        }
        if (old_info.st_uid != ::geteuid() || old_info.st_gid != ::getegid()) {
            // Keeping the owner needs privileges we may not have; the file is ours then.
            [[maybe_unused]] const int kept = ::fchown(fd.get(), old_info.st_uid, old_info.st_gid);
        }
    }
    if (auto written = write_all(fd.get(), contents); !written) {
        return abandon(written);
    }
    if (::fsync(fd.get()) != 0) {
        return abandon(failed());
    }
    // Closed by hand: a late write error may only show up in close's own result.
    if (::close(fd.release()) != 0) {
        return abandon(failed());
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        return abandon(failed());
    }
    // The new file is in place; its failure to reach the disk is not the save's.
    sync_parent_folder(target);
    return {};
}

}  // namespace tavrune::platform
