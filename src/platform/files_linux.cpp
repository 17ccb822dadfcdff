#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <random>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/descriptor_io_linux.h"
#include "platform/files.h"
#include "platform/os_error.h"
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

constexpr char temporary_digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr std::size_t temporary_suffix_length = 8;

// ".{file name}.{8 letters or digits}.tmp", the temporary file of a save of `target`.
bool is_temporary_of(const std::string& name, const std::filesystem::path& target) {
    const std::string prefix = "." + target.filename().string() + ".";
    const std::string_view suffix = ".tmp";
    if (name.size() != prefix.size() + temporary_suffix_length + suffix.size() || !name.starts_with(prefix) ||
        !name.ends_with(suffix)) {
        return false;
    }
    const std::string_view digits(temporary_digits);
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()),
                       name.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                       [&](char c) { return digits.find(c) != std::string_view::npos; });
}

// Removes the temporary files that saves of `target` ended before their rename left behind.
// Saves never overlap, so none of them is still being written. Failures change nothing.
void remove_left_temporaries(const std::filesystem::path& target) {
    const auto folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        const auto name = entries->path().filename().string();
        struct stat info {};
        if (is_temporary_of(name, target) && ::lstat(entries->path().c_str(), &info) == 0 &&
            S_ISREG(info.st_mode)) {
            ::unlink(entries->path().c_str());
        }
    }
}

// A name beside `target` that no entry has yet, created and opened for writing; else errno.
Result<int, int> create_temporary(const std::filesystem::path& target, std::filesystem::path& name) {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string suffix;
        for (std::size_t i = 0; i < temporary_suffix_length; ++i) {
            suffix.push_back(temporary_digits[random() % (sizeof temporary_digits - 1)]);
        }
        name = target;
        name.replace_filename("." + target.filename().string() + "." + suffix + ".tmp");
        const int opened = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (opened >= 0) {
            return opened;
        }
        if (errno != EEXIST) {
            return fail(errno);
        }
    }
    return fail(EEXIST);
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
    auto created = create_temporary(target, temporary);
    if (!created) {
        // A folder that may not be written can still hold a file that may.
        if (had_file && (created.error() == EACCES || created.error() == EPERM)) {
            return write_in_place(target, contents);
        }
        return fail(os_error_text(created.error()));
    }
    UniqueFd fd(*created);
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
