#include "config/debug_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "config/data_dir.h"

namespace tavrune::lib {

void debug_log(std::string_view message) {
    auto folder = executable_folder();
    if (!folder) {
        return;
    }
    const auto path = *folder / "tavrune-debug.log";
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        return;
    }
    // One write per line, so lines of two processes appending at once never interleave.
    std::string line(message);
    line.push_back('\n');
    [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
    ::close(fd);
}

}  // namespace tavrune::lib
