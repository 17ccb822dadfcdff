#pragma once

// The shell's settings from the application description.

#include "shell/shell_settings.h"

namespace tavrune::program {

shell::ShellSettings shell_settings_from_description();

}  // namespace tavrune::program
