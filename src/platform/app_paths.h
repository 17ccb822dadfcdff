#pragma once

// Where the program lives and where the user's application data goes.

#include <filesystem>
#include <optional>
#include <string_view>

namespace tavrune::platform {

// The full path of the running executable; nothing when the system cannot tell.
std::optional<std::filesystem::path> executable_path();

// The per-user application-data folder joined with `identifier`: $XDG_DATA_HOME, else
// ~/.local/share. Nothing when neither can be determined. Creates nothing.
std::optional<std::filesystem::path> app_data_folder(std::string_view identifier);

}  // namespace tavrune::platform
