/*
 * Keeps the shell's commands in a map keyed by the full command name and passes each call to the
 * matching command. Also turns the description's answers into shell commands that resolve or
 * reject the pending call.
 */
#include "shell/command_sets.h"

#include "shell/shell_commands.h"

namespace tavrune::shell {

void CommandSets::add(std::string key, ShellCommand command) {
    // Adding an existing key replaces the earlier command.
    m_commands.insert_or_assign(std::move(key), std::move(command));
}

bool CommandSets::call(std::string_view key, nlohmann::json payload, const PendingCall& call) const {
    // The `std::less<>` comparator lets a `string_view` find the key without building a string.
    const auto found = m_commands.find(key);
    if (found == m_commands.end()) {
        return false;
    }
    found->second(std::move(payload), call);
    return true;
}

void add_description_commands(CommandSets& sets, const std::vector<std::string>& keys,
                              DescriptionCommands answer) {
    for (const auto& key : keys) {
        sets.add(key, [key, answer](nlohmann::json payload, const PendingCall& call) {
            auto answered = answer(commands::CommandRequest{key, std::move(payload)});
            // No answer rejects with the not-found text, e.g. "Command plugin:app|version not
            // found".
            if (!answered) {
                call.reject(command_not_found(key));
            } else if (answered->is_ok()) {
                call.resolve(std::move(answered->text));
            } else {
                call.reject(answered->text);
            }
        });
    }
}

std::string command_not_found(std::string_view name) {
    return "Command " + std::string(name) + " not found";
}

}  // namespace tavrune::shell
