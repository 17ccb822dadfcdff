#pragma once

// The manifests of the shell's fifteen command sets: what each named permission of a set allows
// or denies, and each set's default permission set. The page reaches a command of a set under
// the key "plugin:" + name + "|" + command, where the name is the set's identifier without a
// leading "core:".

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrune::app {

struct ShellPermission {
    std::string identifier;
    std::vector<std::string> allowed_commands;
    std::vector<std::string> denied_commands;
    std::optional<std::vector<nlohmann::json>> allowed_scope;
    std::optional<std::vector<nlohmann::json>> denied_scope;
};

// Members are permissions of the same set ("allow-version") or the default set of another set
// ("core:window:default").
struct DefaultPermissionSet {
    std::string description;
    std::vector<std::string> permissions;
};

// No set has named permission sets besides its default, nor a scope schema.
struct CommandSetManifest {
    DefaultPermissionSet default_set;
    std::map<std::string, ShellPermission, std::less<>> permissions;
};

using CommandSetManifests = std::map<std::string, CommandSetManifest, std::less<>>;

// Keyed by set identifier ("core:window", "dialog", ...).
CommandSetManifests command_set_manifests();

// The name of a command inside its permissions: every "_" written as "-".
std::string permission_command_name(std::string_view command);

// "plugin:" + the set's name + "|" + command.
std::string command_key(std::string_view set_identifier, std::string_view command);

}  // namespace tavrune::app
