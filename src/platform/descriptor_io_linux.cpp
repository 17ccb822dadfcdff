/*
 * Descriptor helpers: one writes a whole buffer despite short writes and interruptions, the other
 * flushes a file's folder so that a completed rename survives a crash.
 */
#include "platform/descriptor_io_linux.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os_error.h"
#include "platform/unique_fd.h"

namespace tavrune::platform {

Status write_all(int fd, std::string_view contents) {
    while (!contents.empty()) {
        const ssize_t written = ::write(fd, contents.data(), contents.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(last_os_error_text());
        }
        // A short write only advances the view; e.g. with 10 bytes left and 6 written, the next
        // round writes the remaining 4.
        contents.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

void sync_parent_folder(const std::filesystem::path& file) {
    // A bare file name lives in the current folder.
    const auto folder = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    UniqueFd folder_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder_fd) {
        ::fsync(folder_fd.get());
    }
}

}  // namespace tavrune::platform
