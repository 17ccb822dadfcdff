#pragma once

// The display-free commands of the shell's own command sets. The shell's bridge calls this for a
// "plugin:" key after the access check has allowed it; the commands that need a display stay in
// the shell.

#include <optional>

#include "app/app_context.h"
#include "commands/command_request.h"

namespace tavrune::app {

// The answer of `request` (a full "plugin:" key), or none when it is not one of these commands.
// "plugin:app|version" answers the program's version, "plugin:app|shell_version" the version of
// this program's desktop shell, both as JSON texts.
std::optional<commands::CommandAnswer> dispatch_shell_command(const AppContext& context,
                                                              const commands::CommandRequest& request);

}  // namespace tavrune::app
