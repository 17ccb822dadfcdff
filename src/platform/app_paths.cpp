/*
 * Gives the folder of the running executable as its path's parent, or nothing when the path is
 * unknown.
 */
#include "platform/app_paths.h"

namespace tavrune::platform {

std::optional<std::filesystem::path> executable_folder() {
    auto exe = executable_path();
    if (!exe || !exe->has_parent_path()) {
        return std::nullopt;
    }
    return exe->parent_path();
}

}  // namespace tavrune::platform
