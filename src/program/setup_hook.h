#pragma once

#include "platform/result.h"
#include "shell/application.h"

namespace tavrune::program {

// The one-time setup, run by the shell once its loop is ready and the window "main" exists:
// log output, configuration, database, tray icon and menu, each step marked in the debug log.
platform::Status setup_hook(shell::App& app);

}  // namespace tavrune::program
