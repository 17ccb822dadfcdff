/*
 * Turns window grants into an access table and checks calls against it. For each grant,
 * `resolve_access_table` compiles the window and web-view patterns and expands every permission
 * reference through the manifests with `Resolver`, following default sets recursively. It then
 * files one `CommandGrant` per reached permission under each command key that permission allows or
 * denies. A permission with both a scope and commands gets a numbered command scope; one with a
 * scope but no commands adds its values to its set's global scope. `check_command_access` reads
 * only the finished table, and `build_permission_set` applies the program's single grant.
 */
#include "app/permissions/access_table.h"

namespace tavrune::app {

using platform::fail;
using platform::Result;
using platform::Status;

namespace {

// The `permission` pointer points into the manifests' map, so it stays valid only while those
// manifests live unchanged.
struct Reached {
    std::string set;
    const ShellPermission* permission;
};

// Holds only a reference, so the manifests must outlive the resolver.
class Resolver {
public:
    explicit Resolver(const CommandSetManifests& manifests) : m_manifests(manifests) {}

    // Every permission that `reference` ("set:permission" or "set:default") reaches, in order.
    Status reach(std::string_view reference, std::vector<Reached>& out, int depth = 0) {
        // The last colon splits the reference, so "core:window:allow-close" gives set
        // "core:window" and permission "allow-close".
        const auto colon = reference.rfind(':');
        if (colon == std::string_view::npos) {
            return fail("permission `" + std::string(reference) + "` names no command set");
        }
        return reach_in(reference.substr(0, colon), reference.substr(colon + 1), out, depth);
    }

private:
    Status reach_in(std::string_view set, std::string_view name, std::vector<Reached>& out, int depth) {
        // Each nested call adds one to the depth, so a cycle of default sets fails here instead of
        // recursing forever.
        if (depth > 8) {
            return fail("default sets nest too deeply at `" + std::string(set) + "`");
        }
        const auto manifest = m_manifests.find(set);
        if (manifest == m_manifests.end()) {
            return fail("no command set `" + std::string(set) + "`");
        }
        // Default members are expanded in order. A member without a colon ("allow-version") is a
        // permission of the same set; one with a colon is a full reference. The first failure
        // stops the walk.
        if (name == "default") {
            for (const auto& member : manifest->second.default_set.permissions) {
                const Status reached = member.find(':') == std::string::npos
                                           ? reach_in(set, member, out, depth + 1)
                                           : reach(member, out, depth + 1);
                if (!reached) {
                    return reached;
                }
            }
            return {};
        }
        const auto permission = manifest->second.permissions.find(name);
        if (permission == manifest->second.permissions.end()) {
            return fail("no permission `" + std::string(name) + "` in command set `" + std::string(set) +
                        "`");
        }
        // Nothing is deduplicated: a permission reached twice is pushed twice and later yields two
        // grants.
        out.push_back({std::string(set), &permission->second});
        return {};
    }

    const CommandSetManifests& m_manifests;
};

// Stops at the first pattern that does not compile and returns its error.
Result<std::vector<GlobPattern>> compile_all(const std::vector<std::string>& patterns) {
    std::vector<GlobPattern> compiled;
    for (const auto& pattern : patterns) {
        auto glob = GlobPattern::compile(pattern);
        if (!glob) {
            return fail(glob.error());
        }
        compiled.push_back(std::move(glob).value());
    }
    return compiled;
}

// Strips a leading "core:" to match the naming in `command_key`: "core:window" gives "window".
std::string set_name(std::string_view set) {
    constexpr std::string_view core = "core:";
    return std::string(set.substr(0, core.size()) == core ? set.substr(core.size()) : set);
}

// A grant for own pages refuses foreign callers, while a foreign grant admits both kinds. The
// label is tested against the web-view patterns as well because each window's web view shares its
// label. Empty pattern lists cover nothing.
bool grant_covers(const CommandGrant& grant, std::string_view window_label, CallerPage caller) {
    if (grant.pages == CallerPage::own && caller != CallerPage::own) {
        return false;
    }
    for (const auto& pattern : grant.windows) {
        if (pattern.matches(window_label)) {
            return true;
        }
    }
    for (const auto& pattern : grant.webviews) {
        if (pattern.matches(window_label)) {
            return true;
        }
    }
    return false;
}

bool any_covers(const std::map<std::string, std::vector<CommandGrant>, std::less<>>& commands,
                std::string_view key, std::string_view window_label, CallerPage caller) {
    const auto found = commands.find(key);
    if (found == commands.end()) {
        return false;
    }
    for (const auto& grant : found->second) {
        if (grant_covers(grant, window_label, caller)) {
            return true;
        }
    }
    return false;
}

}  // namespace

Result<AccessTable> resolve_access_table(const CommandSetManifests& manifests,
                                         std::span<const WindowGrant> grants) {
    AccessTable table;
    Resolver resolver(manifests);
    // Scope ids start at 1 and keep increasing across all grants, so each one is unique within the
    // table.
    std::uint64_t next_scope = 1;
    for (const auto& window_grant : grants) {
        auto windows = compile_all(window_grant.windows);
        if (!windows) {
            return fail(windows.error());
        }
        auto webviews = compile_all(window_grant.webviews);
        if (!webviews) {
            return fail(webviews.error());
        }
        std::vector<Reached> reached;
        for (const auto& reference : window_grant.permissions) {
            if (auto status = resolver.reach(reference, reached); !status) {
                return fail(status.error());
            }
        }
        for (const auto& [set, permission] : reached) {
            // A missing scope becomes an empty list. A permission with neither a scope nor
            // commands adds nothing to the table.
            const bool scoped = permission->allowed_scope || permission->denied_scope;
            const bool has_commands =
                !permission->allowed_commands.empty() || !permission->denied_commands.empty();
            ScopeValues values{permission->allowed_scope.value_or(std::vector<nlohmann::json>{}),
                               permission->denied_scope.value_or(std::vector<nlohmann::json>{})};
            CommandGrant grant{window_grant.pages, *windows, *webviews, std::nullopt};
            // "opener:allow-default-urls" has a scope and no commands, so its URLs go into
            // `global_scopes["opener"]`.
            if (scoped && has_commands) {
                grant.scope = next_scope;
                table.command_scopes.emplace(next_scope++, std::move(values));
            } else if (scoped) {
                auto& global = table.global_scopes[set_name(set)];
                global.allowed.insert(global.allowed.end(), values.allowed.begin(), values.allowed.end());
                global.denied.insert(global.denied.end(), values.denied.begin(), values.denied.end());
            }
            // For example, set "core:window" with command "close" is filed under
            // "plugin:window|close".
            for (const auto& command : permission->allowed_commands) {
                table.allowed_commands[command_key(set, command)].push_back(grant);
            }
            for (const auto& command : permission->denied_commands) {
                table.denied_commands[command_key(set, command)].push_back(grant);
            }
        }
    }
    return table;
}

Status check_command_access(const AccessTable& table, std::string_view key, std::string_view window_label,
                            CallerPage caller) {
    // A deny wins: the call passes only if no deny grant covers this window and caller and some
    // allow grant does. A key with no grants is refused.
    if (!any_covers(table.denied_commands, key, window_label, caller) &&
        any_covers(table.allowed_commands, key, window_label, caller)) {
        return {};
    }
    return fail("Command " + std::string(key) + " not allowed by ACL");
}

Result<PermissionSet> build_permission_set() {
    PermissionSet set;
    set.manifests = command_set_manifests();
    const WindowGrant grants[] = {main_window_grant()};
    auto access = resolve_access_table(set.manifests, grants);
    if (!access) {
        return fail(access.error());
    }
    set.access = std::move(access).value();
    return set;
}

}  // namespace tavrune::app
