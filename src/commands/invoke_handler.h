#pragma once

#include <optional>

#include "commands/app_handle.h"
#include "commands/command_request.h"

namespace tavrune::commands {

// The entry of every call to the program's own commands. A name that is exactly one of the
// commands is run to completion on the calling thread and answered through `respond` exactly
// once (a JSON text or an error text), and the call counts as handled. Any other name is
// declined: false, and `respond` is not called; the shell then answers "Command {} not found".
bool invoke_handler(const AppHandle& app, const CommandRequest& request, const Responder& respond);

// The same call, its answer returned; none when declined.
std::optional<CommandAnswer> dispatch(const AppHandle& app, const CommandRequest& request);

}  // namespace tavrune::commands
