/*
 * Builds the command-set manifests from a static table. Every named command of a set gets an
 * "allow-" and a "deny-" permission, named with underscores turned into hyphens. Each set's
 * default set is either listed in the table or made of all its "allow-" permissions. The dialog's
 * ask and confirm permissions and the opener's URL scope are added afterwards. `command_key` and
 * `permission_command_name` give the names that the access table and the page use.
 */
#include "app/permissions/command_set_manifests.h"

#include <algorithm>

namespace tavrune::app {

namespace {

// One set as this program knows it. Only the commands the program grants, and those whose
// refusal it relies on, are named; the other commands of each set belong to the shell's plug-ins.
struct CommandSetData {
    // Becomes the manifest's key in the map; `command_key` drops a leading "core:" from it.
    std::string_view identifier;
    // Commands keep their underscores here; each one yields two permissions.
    std::vector<std::string_view> commands;
    // The default set's members; empty means "allow-" for every command named above.
    std::vector<std::string_view> default_set;
};

// The table is built once on first call, as a function-local static, and lives for the rest of the
// program.
const std::vector<CommandSetData>& command_set_data() {
    // Where a default set is listed, it can leave named commands out: "core:app" omits
    // "allow-exit", and "core:window" omits close, hide, minimize, set_title, show and
    // start_dragging. A grant must then name those permissions one by one. The "core" set has no
    // commands; its default consists only of other sets' defaults, each written with a colon.
    static const std::vector<CommandSetData> sets = {
        {"autostart", {"disable", "enable", "is_enabled"}, {}},
        {"core",
         {},
         {"core:path:default", "core:event:default", "core:window:default", "core:webview:default",
          "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
          "core:tray:default"}},
        {"core:app",
         {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
          "supports_multiple_windows", "version", "shell_version", "exit"},
         {"allow-bundle-type", "allow-identifier", "allow-name", "allow-register-listener",
          "allow-remove-listener", "allow-supports-multiple-windows", "allow-version",
          "allow-shell-version"}},
        {"core:event", {"emit", "emit_to", "listen", "unlisten"}, {}},
        {"core:image", {"from_bytes", "from_path", "new", "rgba", "size"}, {}},
        {"core:menu",
         {"append",
          "create_default",
          "get",
          "insert",
          "is_checked",
          "is_enabled",
          "items",
          "new",
          "popup",
          "prepend",
          "remove",
          "remove_at",
          "set_accelerator",
          "set_as_app_menu",
          "set_as_help_menu_for_nsapp",
          "set_as_window_menu",
          "set_as_windows_menu_for_nsapp",
          "set_checked",
          "set_enabled",
          "set_icon",
          "set_text",
          "text"},
         {}},
        {"core:path",
         {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
          "resolve_directory", "resolve_external_bin"},
         {}},
        {"core:resources", {"close"}, {}},
        {"core:tray",
         {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_templated",
          "set_icon_with_as_template", "set_menu", "set_native_icon", "set_show_menu_on_left_click",
          "set_show_menu_on_right_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible",
          "show_menu"},
         {}},
        {"core:webview",
         {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"},
         {}},
        {"core:window",
         {"activity_name",
          "available_monitors",
          "current_monitor",
          "cursor_position",
          "get_all_windows",
          "inner_position",
          "inner_size",
          "internal_toggle_maximize",
          "is_always_on_top",
          "is_closable",
          "is_decorated",
          "is_enabled",
          "is_focused",
          "is_fullscreen",
          "is_maximizable",
          "is_maximized",
          "is_minimizable",
          "is_minimized",
          "is_resizable",
          "is_visible",
          "monitor_from_point",
          "outer_position",
          "outer_size",
          "primary_monitor",
          "scale_factor",
          "scene_identifier",
          "theme",
          "title",
          "close",
          "hide",
          "minimize",
          "set_title",
          "show",
          "start_dragging"},
         {"allow-activity-name",
          "allow-available-monitors",
          "allow-current-monitor",
          "allow-cursor-position",
          "allow-get-all-windows",
          "allow-inner-position",
          "allow-inner-size",
          "allow-internal-toggle-maximize",
          "allow-is-always-on-top",
          "allow-is-closable",
          "allow-is-decorated",
          "allow-is-enabled",
          "allow-is-focused",
          "allow-is-fullscreen",
          "allow-is-maximizable",
          "allow-is-maximized",
          "allow-is-minimizable",
          "allow-is-minimized",
          "allow-is-resizable",
          "allow-is-visible",
          "allow-monitor-from-point",
          "allow-outer-position",
          "allow-outer-size",
          "allow-primary-monitor",
          "allow-scale-factor",
          "allow-scene-identifier",
          "allow-theme",
          "allow-title"}},
        {"dialog", {"message", "open", "save"}, {"allow-message", "allow-save", "allow-open"}},
        {"opener",
         {"open_url", "reveal_item_in_dir", "open_path"},
         {"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"}},
        {"process", {"exit", "restart"}, {}},
        {"updater", {"check", "download", "download_and_install", "install"}, {}},
    };
    return sets;
}

// With prefix "allow-", command "open_url" and `allow` true, this gives identifier
// "allow-open-url" allowing command "open_url".
ShellPermission command_permission(std::string_view prefix, std::string_view command, bool allow) {
    ShellPermission permission;
    permission.identifier = std::string(prefix) + permission_command_name(command);
    (allow ? permission.allowed_commands : permission.denied_commands).emplace_back(command);
    return permission;
}

// Copying the identifier first keeps the map key intact while the permission itself is moved in. A
// permission with an existing identifier replaces the old one.
void add(CommandSetManifest& manifest, ShellPermission permission) {
    std::string id = permission.identifier;
    manifest.permissions.insert_or_assign(std::move(id), std::move(permission));
}

}  // namespace

// "reveal_item_in_dir" becomes "reveal-item-in-dir".
std::string permission_command_name(std::string_view command) {
    std::string name(command);
    std::replace(name.begin(), name.end(), '_', '-');
    return name;
}

// Only a leading "core:" is removed: ("core:window", "close") gives "plugin:window|close", and
// ("dialog", "open") gives "plugin:dialog|open".
std::string command_key(std::string_view set_identifier, std::string_view command) {
    constexpr std::string_view core = "core:";
    if (set_identifier.substr(0, core.size()) == core) {
        set_identifier.remove_prefix(core.size());
    }
    return "plugin:" + std::string(set_identifier) + "|" + std::string(command);
}

CommandSetManifests command_set_manifests() {
    CommandSetManifests manifests;
    for (const auto& set : command_set_data()) {
        CommandSetManifest manifest;
        for (const auto command : set.commands) {
            add(manifest, command_permission("allow-", command, true));
            add(manifest, command_permission("deny-", command, false));
        }
        // With no listed default, the default set is the "allow-" permissions in command order:
        // "process" gets "allow-exit" and "allow-restart".
        if (set.default_set.empty()) {
            for (const auto command : set.commands) {
                manifest.default_set.permissions.push_back("allow-" + permission_command_name(command));
            }
        } else {
            manifest.default_set.permissions.assign(set.default_set.begin(), set.default_set.end());
        }
        // `emplace` would keep the first manifest if an identifier repeated.
        manifests.emplace(std::string(set.identifier), std::move(manifest));
    }

    // The dialog has no command of its own for a question or a confirmation: both are messages.
    auto& dialog = manifests.at("dialog");
    // Both kinds act on the "message" command: "allow-ask" allows it and "deny-ask" denies it, and
    // the same holds for confirm.
    for (const std::string_view kind : {"ask", "confirm"}) {
        // The braces fill the fields in declaration order: identifier, allowed commands, denied
        // commands, then both scopes left empty.
        add(dialog, {"allow-" + std::string(kind), {"message"}, {}, std::nullopt, std::nullopt});
        add(dialog, {"deny-" + std::string(kind), {}, {"message"}, std::nullopt, std::nullopt});
    }

    // The addresses the opener may hand to the system: a scope for the whole set, no command.
    ShellPermission urls;
    // The opener's listed default set names this identifier, so resolving "opener:default" depends
    // on this permission being added here.
    urls.identifier = "allow-default-urls";
    urls.allowed_scope.emplace();
    for (const char* url : {"mailto:*", "tel:*", "http://*", "https://*"}) {
        urls.allowed_scope->push_back(nlohmann::json{{"url", url}});
    }
    add(manifests.at("opener"), std::move(urls));
    return manifests;
}

}  // namespace tavrune::app
