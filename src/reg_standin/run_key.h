#pragma once

// The registry tool's add, delete and query calls on the per-user Run key, carried out on XDG
// autostart entries: the value "NAME" is the entry "NAME.desktop" in $XDG_CONFIG_HOME/autostart
// (else ~/.config/autostart). Exit codes and texts are the tool's own: 0 on success, 1 on any
// failure with the reason on standard error.

#include <filesystem>
#include <istream>
#include <optional>
#include <string>
#include <vector>

namespace tavrune::reg_standin {

struct RegOutcome {
    int exit_code = 0;
    std::string out;
    std::string err;
};

// The folder of the autostart entries; none when neither $XDG_CONFIG_HOME (absolute) nor the
// home folder is known.
std::optional<std::filesystem::path> autostart_folder();

// Runs one call: `args` without the program name. `answers` is read when the call has to ask
// before overwriting or deleting (no "/f").
RegOutcome run_reg(const std::vector<std::string>& args, std::istream& answers);

}  // namespace tavrune::reg_standin
