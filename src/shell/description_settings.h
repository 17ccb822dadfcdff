#pragma once

// The shell's settings read from the application description.

#include <memory>

#include "app/app_context.h"
#include "shell/shell_settings.h"

namespace tavrune::shell {

// The settings of `context`, which the settings' functions keep alive.
ShellSettings settings_from_description(std::shared_ptr<const app::AppContext> context);

}  // namespace tavrune::shell
