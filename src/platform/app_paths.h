#pragma once

// Where the program lives and where the user's application data goes.

#include <filesystem>
#include <optional>
#include <string_view>

namespace tavrune::platform {

// The full path of the running executable; nothing when the system cannot tell.
std::optional<std::filesystem::path> executable_path();

// The folder of the running executable; nothing when its path is unknown.
std::optional<std::filesystem::path> executable_folder();

// The per-user application-data folder joined with `identifier`: $XDG_DATA_HOME, else
// ~/.local/share. Nothing when neither can be determined. Creates nothing.
std::optional<std::filesystem::path> app_data_folder(std::string_view identifier);

// The registry tool that the start-at-logon commands run. Here it is our stand-in "reg" beside
// the executable, looked for there only: a program of that name on PATH is never run.
std::optional<std::filesystem::path> registry_tool_path();

}  // namespace tavrune::platform
