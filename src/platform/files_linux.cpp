#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <random>
#include <utility>

#include "platform/files.h"
#include "platform/os_error.h"

namespace tavrune::platform {

namespace {

class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { close(); }

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    // Closes now, answering close's own result: a late write error may only show up here.
    int close() { return m_fd >= 0 ? ::close(std::exchange(m_fd, -1)) : 0; }

private:
    int m_fd;
};

// The calling thread's errno as the system's text; read before any clean-up can change it.
Status failed() {
    return fail(last_os_error_text());
}

bool is_folder(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The final target of `path` when it is a symbolic link that resolves, else `path` itself.
std::filesystem::path final_target(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
        return path;
    }
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) {
        return path;
    }
    return std::filesystem::path(resolved);
}

// A name beside `target` that no entry has yet, created and opened for writing.
Result<int> create_temporary(const std::filesystem::path& target, std::filesystem::path& name) {
    std::random_device random;
    static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string suffix;
        for (int i = 0; i < 8; ++i) {
            suffix.push_back(digits[random() % (sizeof digits - 1)]);
        }
        name = target;
        name.replace_filename("." + target.filename().string() + "." + suffix + ".tmp");
        const int opened = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (opened >= 0) {
            return opened;
        }
        if (errno != EEXIST) {
            return fail(last_os_error_text());
        }
    }
    return fail(last_os_error_text());
}

Status write_all(int fd, std::string_view contents) {
    while (!contents.empty()) {
        const ssize_t written = ::write(fd, contents.data(), contents.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return failed();
        }
        contents.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

}  // namespace

Result<std::string> read_whole_file(const std::filesystem::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd.valid()) {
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
    const auto target = final_target(path);

    // Open the old file as writing in place would, without changing it, so that a folder in its
    // place or a file that may not be written fails with the same text as before.
    mode_t mode = 0;
    struct stat old_info {};
    bool had_file = false;
    {
        Fd old_file(::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
        if (old_file.valid()) {
            if (::fstat(old_file.get(), &old_info) != 0) {
                return failed();
            }
            had_file = true;
            mode = old_info.st_mode & 07777;
        } else if (errno != ENOENT) {
            return failed();
        }
    }

    std::filesystem::path temporary;
    auto created = create_temporary(target, temporary);
    if (!created) {
        return fail(created.error());
    }
    Fd fd(*created);
    // Every failure from here on removes the new file; the old one has not been touched.
    const auto abandon = [&](Status status) {
        fd.close();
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
    if (fd.close() != 0) {
        return abandon(failed());
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        return abandon(failed());
    }
    // The new file is in place; flushing the folder makes the rename itself durable. Its failure
    // cannot be undone and is not the save's, so it is not reported.
    const auto folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    Fd folder_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder_fd.valid()) {
        ::fsync(folder_fd.get());
    }
    return {};
}

}  // namespace tavrune::platform
