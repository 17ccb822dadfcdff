#pragma once

// The shell's own command sets, reached by "plugin:<set>|<command>" once the permission check
// has let the call through. Each command is given its moved payload and the call's pending
// answer, which it answers exactly once, at once or later from any thread.

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "shell/page_road.h"

namespace tavrune::shell {

using ShellCommand = std::function<void(nlohmann::json payload, const PendingCall& call)>;

class CommandSets {
public:
    // `key` is the full "plugin:<set>|<command>".
    void add(std::string key, ShellCommand command);
    // False, with nothing answered, when no command has this key.
    bool call(std::string_view key, nlohmann::json payload, const PendingCall& call) const;

private:
    std::map<std::string, ShellCommand, std::less<>> m_commands;
};

// "Command {} not found"
std::string command_not_found(std::string_view name);

}  // namespace tavrune::shell
