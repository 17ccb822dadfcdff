#pragma once

// The resolved permission set the shell checks every "plugin:" call against, and the check.

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/permissions/command_set_manifests.h"
#include "app/permissions/glob_pattern.h"
#include "app/permissions/window_grant.h"
#include "platform/result.h"

namespace tavrune::app {

// One way in which a command is allowed (or denied).
struct CommandGrant {
    CallerPage pages = CallerPage::own;
    std::vector<GlobPattern> windows;
    std::vector<GlobPattern> webviews;
    std::optional<std::uint64_t> scope;  // into `AccessTable::command_scopes`
};

struct ScopeValues {
    std::vector<nlohmann::json> allowed;
    std::vector<nlohmann::json> denied;

    bool operator==(const ScopeValues&) const = default;
};

struct AccessTable {
    // Keyed by command key, ascending in byte order.
    std::map<std::string, std::vector<CommandGrant>, std::less<>> allowed_commands;
    std::map<std::string, std::vector<CommandGrant>, std::less<>> denied_commands;
    std::map<std::uint64_t, ScopeValues> command_scopes;
    // Keyed by set name ("opener").
    std::map<std::string, ScopeValues, std::less<>> global_scopes;
};

// Walks the grants through the manifests. Fails on a permission or set the manifests do not
// hold, and on a window or web-view pattern that does not compile.
platform::Result<AccessTable> resolve_access_table(const CommandSetManifests& manifests,
                                                   std::span<const WindowGrant> grants);

// Whether the page in the window `window_label` may call the shell command `key`; refused with
// "Command {key} not allowed by ACL". Each window holds one web view of the same label.
platform::Status check_command_access(const AccessTable& table, std::string_view key,
                                      std::string_view window_label, CallerPage caller);

// The manifests and the access table of the program's grant.
struct PermissionSet {
    CommandSetManifests manifests;
    AccessTable access;
};

platform::Result<PermissionSet> build_permission_set();

}  // namespace tavrune::app
