#include "config/data_dir.h"

#include <sys/stat.h>

#include "platform/app_paths.h"

namespace tavrune::lib {

std::optional<std::filesystem::path> executable_folder() {
    auto exe = platform::executable_path();
    if (!exe || !exe->has_parent_path()) {
        return std::nullopt;
    }
    return exe->parent_path();
}

std::optional<std::filesystem::path> data_dir() {
    auto folder = executable_folder();
    if (!folder) {
        return std::nullopt;
    }
    auto path = *folder / "tavrune-data";
    // Metadata of the entry, links followed; the kind of entry is not asked.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return path;
}

}  // namespace tavrune::lib
