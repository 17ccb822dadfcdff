/*
 * Answers Linux path questions: the executable is found by reading /proc/self/exe, and the data
 * folder comes from XDG_DATA_HOME, then HOME, then the password database. registry_tool_path
 * builds on executable_folder.
 */
#include "platform/app_paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

namespace tavrune::platform {

std::optional<std::filesystem::path> executable_path() {
    std::vector<char> buffer(4096);
    for (;;) {
        // readlink writes no terminating NUL and silently truncates, so a length equal to the
        // buffer size may be cut short; the buffer then doubles (4096, 8192, …) and the read is
        // retried.
        const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0) {
            return std::nullopt;
        }
        if (static_cast<size_t>(length) < buffer.size()) {
            return std::filesystem::path(std::string(buffer.data(), static_cast<size_t>(length)));
        }
        buffer.resize(buffer.size() * 2);
    }
}

namespace {

std::optional<std::filesystem::path> home_folder() {
    // An empty HOME counts as unset.
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
        return std::filesystem::path(home);
    }
    // Fall back to the password database, as GLib does.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // The buffer size is fixed: a record too large for 16384 bytes makes the call fail, and
    // nothing is returned.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] != '\0') {
        return std::filesystem::path(found->pw_dir);
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> app_data_folder(std::string_view identifier) {
    // Only an absolute XDG_DATA_HOME counts; a relative one is invalid and ignored.
    if (const char* data_home = std::getenv("XDG_DATA_HOME"); data_home != nullptr && data_home[0] == '/') {
        return std::filesystem::path(data_home) / std::string(identifier);
    }
    if (auto home = home_folder()) {
        // For example, HOME=/home/u with identifier "app" gives /home/u/.local/share/app.
        return *home / ".local" / "share" / std::string(identifier);
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> registry_tool_path() {
    auto folder = executable_folder();
    if (!folder) {
        return std::nullopt;
    }
    // Only the path is built; whether the tool exists is not checked.
    return *folder / "reg";
}

}  // namespace tavrune::platform
