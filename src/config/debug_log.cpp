#include "config/debug_log.h"

#include <string>

#include "platform/app_paths.h"
#include "platform/files.h"

namespace tavrune::config {

void debug_log(std::string_view message) {
    auto folder = platform::executable_folder();
    if (!folder) {
        return;
    }
    // One write per line, so lines of two processes appending at once never interleave.
    std::string line(message);
    line.push_back('\n');
    [[maybe_unused]] const platform::Status appended =
        platform::append_to_file(*folder / "tavrune-debug.log", line);
}

}  // namespace tavrune::config
