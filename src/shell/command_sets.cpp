#include "shell/command_sets.h"

namespace tavrune::shell {

void CommandSets::add(std::string key, ShellCommand command) {
    m_commands.insert_or_assign(std::move(key), std::move(command));
}

bool CommandSets::call(std::string_view key, nlohmann::json payload, const PendingCall& call) const {
    const auto found = m_commands.find(key);
    if (found == m_commands.end()) {
        return false;
    }
    found->second(std::move(payload), call);
    return true;
}

std::string command_not_found(std::string_view name) {
    return "Command " + std::string(name) + " not found";
}

}  // namespace tavrune::shell
