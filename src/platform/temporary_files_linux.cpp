/*
 * Names, creates, recognises and removes the hidden files that stand beside a target until they
 * are renamed over it: "." plus the file name plus "." plus 8 characters from a set of 36 plus
 * ".tmp". `create_temporary_of` and `is_temporary_of` build the name from the same prefix and
 * constants, so any name the one makes the other recognises. `remove_left_temporaries` uses that
 * test to choose what it deletes.
 */
#include "platform/temporary_files_linux.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <random>
#include <string_view>
#include <system_error>

namespace tavrune::platform {

namespace {

// The 36 characters a suffix character is drawn from; `is_temporary_of` accepts only these.
constexpr std::string_view temporary_digits = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr std::size_t temporary_suffix_length = 8;
constexpr std::string_view temporary_ending = ".tmp";

std::filesystem::path folder_of(const std::filesystem::path& path) {
    // A bare name such as "config" has no parent path, so its temporaries go in the current
    // folder.
    return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
}

// For "/etc/app/config.toml" this is ".config.toml.", which also makes the file hidden.
std::string temporary_prefix(const std::filesystem::path& target) {
    return "." + target.filename().string() + ".";
}

}  // namespace

Result<UniqueFd, int> create_temporary_of(const std::filesystem::path& target, std::filesystem::path& name,
                                          unsigned mode) {
    std::random_device random;
    // Up to 100 names are tried; only a name that exists already (EEXIST) leads to another try,
    // and any other error ends the loop at once.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string file_name = temporary_prefix(target);
        for (std::size_t i = 0; i < temporary_suffix_length; ++i) {
            file_name.push_back(temporary_digits[random() % temporary_digits.size()]);
        }
        file_name += temporary_ending;
        name = folder_of(target) / file_name;
        // O_EXCL: an entry of that name, a symbolic link included, is never opened.
        UniqueFd fd(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                           static_cast<mode_t>(mode)));
        if (fd) {
            return fd;
        }
        if (errno != EEXIST) {
            return fail(errno);
        }
    }
    // Every one of the 100 names was taken.
    return fail(EEXIST);
}

bool is_temporary_of(const std::string& name, const std::filesystem::path& target) {
    const std::string prefix = temporary_prefix(target);
    // The length is checked first: for "config" the prefix ".config." has 8 bytes, so a match has
    // 8 + 8 + 4 = 20 bytes.
    if (name.size() != prefix.size() + temporary_suffix_length + temporary_ending.size() ||
        !name.starts_with(prefix) || !name.ends_with(temporary_ending)) {
        return false;
    }
    // Only the 8 suffix characters between the prefix and ".tmp" are checked against the set.
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()),
                       name.end() - static_cast<std::ptrdiff_t>(temporary_ending.size()),
                       [](char c) { return temporary_digits.find(c) != std::string_view::npos; });
}

void remove_left_temporaries(const std::filesystem::path& target) {
    std::error_code error;
    // The error_code forms report a failure instead of throwing; an unreadable folder or a failed
    // step ends the loop quietly.
    std::filesystem::directory_iterator entries(folder_of(target), error);
    for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        const auto name = entries->path().filename().string();
        struct stat info {};
        // lstat keeps symbolic links and folders with a matching name out; a failed unlink is
        // ignored.
        if (is_temporary_of(name, target) && ::lstat(entries->path().c_str(), &info) == 0 &&
            S_ISREG(info.st_mode)) {
            ::unlink(entries->path().c_str());
        }
    }
}

}  // namespace tavrune::platform
