/*
 * Finds the portable data folder; absent when the executable's folder is unknown or no entry named
 * tavrune-data exists beside it.
 */
#include "config/data_dir.h"

#include "platform/app_paths.h"
#include "platform/files.h"

namespace tavrune::config {

std::optional<std::filesystem::path> data_dir() {
    auto folder = platform::executable_folder();
    if (!folder) {
        return std::nullopt;
    }
    auto path = *folder / "tavrune-data";
    if (!platform::entry_exists(path)) {
        return std::nullopt;
    }
    return path;
}

}  // namespace tavrune::config
