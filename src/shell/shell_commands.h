#pragma once

// The command sets of the shell's own facilities, each added to the sets under its keys.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "commands/command_request.h"

#include "shell/command_sets.h"
#include "shell/event_hub.h"
#include "update/process_commands.h"
#include "update/updater_commands.h"

namespace tavrune::shell {

// Commands answered by `answer` (the description's display-free ones) under `keys`.
using DescriptionCommands =
    std::function<std::optional<commands::CommandAnswer>(const commands::CommandRequest& request)>;
void add_description_commands(CommandSets& sets, const std::vector<std::string>& keys,
                              DescriptionCommands answer);

// "plugin:event|listen" and "plugin:event|unlisten". `hub` outlives the sets.
void add_event_commands(CommandSets& sets, EventHub& hub);

// "plugin:opener|open_url": hands a URL that `allows` accepts to the system's default handler.
void add_opener_commands(CommandSets& sets, std::function<bool(std::string_view url)> allows);

// "plugin:updater|check" and "plugin:updater|download_and_install". `updater` outlives the sets.
void add_updater_commands(CommandSets& sets, update::UpdaterCommands& updater);

// "plugin:process|restart" and "plugin:process|exit". `process` outlives the sets.
void add_process_commands(CommandSets& sets, update::ProcessCommands& process);

}  // namespace tavrune::shell
