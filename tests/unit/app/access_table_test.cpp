/*
 * Checks the command access table built from the application's permission set: which command keys
 * are granted and to which window and page, the opener's global scope, the runtime check, the
 * per-set manifests, the grants that fail to resolve, and the glob matcher used for window labels.
 * Every test reads one table, built lazily by table(). The expected keys are built in the same
 * "plugin:set|command" form the table uses, then sorted, so they can be compared one to one with
 * the table's own iteration order.
 */
#include "app/permissions/access_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tavrune::app;

namespace {

// The table is built on the first call and every later test reads that same instance. EXPECT_TRUE
// only records a failed build and does not stop the lambda, so value() is still reached.
const AccessTable& table() {
    static const AccessTable built = [] {
        auto set = build_permission_set();
        EXPECT_TRUE(set) << set.error();
        return std::move(set).value().access;
    }();
    return built;
}

// Turns each command into a table key, for example set "dialog" with {"open"} gives
// "plugin:dialog|open". This is also the form check_command_access receives below.
std::vector<std::string> keys_of(const std::string& set, const std::vector<std::string>& commands) {
    std::vector<std::string> keys;
    for (const auto& command : commands) keys.push_back("plugin:" + set + "|" + command);
    return keys;
}

// Every command the page in the window "main" may call, set by set.
std::vector<std::string> expected_keys() {
    // The order inside each list does not matter, because the combined keys are sorted at the end.
    // The last five window commands are out of alphabetical order and still compare equal.
    const std::vector<std::pair<std::string, std::vector<std::string>>> sets = {
        {"app",
         {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
          "supports_multiple_windows", "version", "shell_version"}},
        {"autostart", {"disable", "enable", "is_enabled"}},
        {"dialog", {"message", "open", "save"}},
        {"event", {"emit", "emit_to", "listen", "unlisten"}},
        {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
        {"menu",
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
          "text"}},
        {"opener", {"open_url", "reveal_item_in_dir"}},
        {"path",
         {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
          "resolve_directory", "resolve_external_bin"}},
        {"process", {"exit", "restart"}},
        {"resources", {"close"}},
        {"tray",
         {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_templated",
          "set_icon_with_as_template", "set_menu", "set_native_icon", "set_show_menu_on_left_click",
          "set_show_menu_on_right_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible",
          "show_menu"}},
        {"updater", {"check", "download", "download_and_install", "install"}},
        {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
        {"window",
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
          "show"}},
    };
    std::vector<std::string> keys;
    for (const auto& [set, commands] : sets) {
        const auto set_keys = keys_of(set, commands);
        keys.insert(keys.end(), set_keys.begin(), set_keys.end());
    }
    // std::string's operator< compares byte by byte, which gives the byte order the table is
    // expected to iterate in.
    std::sort(keys.begin(), keys.end());
    return keys;
}

}  // namespace

// Each key must carry exactly one grant: the own page only, the single window pattern "main", no
// webview restriction and no scope. Keys are collected in the table's iteration order, so a wrong
// order fails the comparison just as a missing or extra key does.
TEST(AccessTable, AllowsExactlyTheGrantedCommandsInByteOrder) {
    std::vector<std::string> keys;
    for (const auto& [key, grants] : table().allowed_commands) {
        keys.push_back(key);
        ASSERT_EQ(grants.size(), 1u) << key;
        const CommandGrant& grant = grants[0];
        EXPECT_EQ(grant.pages, CallerPage::own) << key;
        ASSERT_EQ(grant.windows.size(), 1u) << key;
        EXPECT_EQ(grant.windows[0].text(), "main") << key;
        EXPECT_TRUE(grant.webviews.empty()) << key;
        EXPECT_FALSE(grant.scope) << key;
    }
    // 116 is the sum of the per-set counts in expected_keys: 8+3+3+4+5+22+2+9+2+1+16+4+4+33.
    EXPECT_EQ(keys.size(), 116u);
    EXPECT_EQ(keys, expected_keys());
    EXPECT_TRUE(table().denied_commands.empty());
    EXPECT_TRUE(table().command_scopes.empty());
}

// Opener is the only set with a global scope. Its first list holds four url objects and its second
// list is empty.
TEST(AccessTable, OpenerGlobalScopeHoldsTheFourUrlPatterns) {
    ASSERT_EQ(table().global_scopes.size(), 1u);
    const ScopeValues expected{{nlohmann::json{{"url", "mailto:*"}}, nlohmann::json{{"url", "tel:*"}},
                                nlohmann::json{{"url", "http://*"}}, nlohmann::json{{"url", "https://*"}}},
                               {}};
    EXPECT_EQ(table().global_scopes.at("opener"), expected);
}

// The denied cases cover commands that were never granted (start_dragging, open_path, app|exit
// against the granted process|exit), window labels that differ by case ("Main"), by a suffix
// ("main2") or are empty, a foreign caller page, an unknown set, and a key without the plugin
// prefix. Window matching is therefore whole-label and case-sensitive.
TEST(AccessTable, CheckAllowsOnlyGrantedCommandsFromTheOwnPageInMain) {
    const auto own = CallerPage::own;
    const auto foreign = CallerPage::foreign;
    const struct {
        const char* key;
        const char* window;
        CallerPage page;
        bool allowed;
    } cases[] = {
        {"plugin:window|close", "main", own, true},
        {"plugin:window|hide", "main", own, true},
        {"plugin:window|minimize", "main", own, true},
        {"plugin:window|set_title", "main", own, true},
        {"plugin:window|show", "main", own, true},
        {"plugin:window|start_dragging", "main", own, false},
        {"plugin:opener|open_path", "main", own, false},
        {"plugin:app|exit", "main", own, false},
        {"plugin:process|exit", "main", own, true},
        {"plugin:dialog|message", "main", own, true},
        {"plugin:dialog|ask", "main", own, false},
        {"plugin:app|version", "main", own, true},
        {"plugin:updater|check", "other", own, false},
        {"plugin:app|version", "other", own, false},
        {"plugin:app|version", "Main", own, false},
        {"plugin:app|version", "main2", own, false},
        {"plugin:app|version", "", own, false},
        {"plugin:event|listen", "main", foreign, false},
        {"plugin:dialog|message", "main", foreign, false},
        {"plugin:nothing|at_all", "main", own, false},
        {"get_config", "main", own, false},
    };
    for (const auto& c : cases) {
        const tavrune::platform::Status status = check_command_access(table(), c.key, c.window, c.page);
        EXPECT_EQ(status.ok(), c.allowed) << c.key << " from " << c.window;
        if (!c.allowed) {
            // Every denial carries the same message, built only from the key, whichever condition
            // refused it.
            EXPECT_EQ(status.error(), "Command " + std::string(c.key) + " not allowed by ACL");
        }
    }
}

// There are 15 sets in all. In dialog, the ask, confirm and message permissions all map to the
// single message command, in their allow and deny forms alike. The default set lists
// allow-message, allow-save and allow-open in that order. Opener's allow-default-urls grants no
// command, only a scope of four entries, and it has no deny counterpart.
TEST(AccessTable, ManifestsFollowTheAllowDenyRuleWithTheDialogAndOpenerExceptions) {
    const CommandSetManifests manifests = command_set_manifests();
    EXPECT_EQ(manifests.size(), 15u);
    const auto& window = manifests.at("core:window").permissions;
    EXPECT_EQ(window.at("allow-set-title").allowed_commands, (std::vector<std::string>{"set_title"}));
    EXPECT_EQ(window.at("deny-start-dragging").denied_commands, (std::vector<std::string>{"start_dragging"}));
    EXPECT_TRUE(window.at("deny-start-dragging").allowed_commands.empty());

    const auto& dialog = manifests.at("dialog");
    EXPECT_EQ(dialog.permissions.size(), 10u);
    for (const char* id : {"allow-ask", "allow-confirm", "allow-message"}) {
        EXPECT_EQ(dialog.permissions.at(id).allowed_commands, (std::vector<std::string>{"message"})) << id;
    }
    for (const char* id : {"deny-ask", "deny-confirm", "deny-message"}) {
        EXPECT_EQ(dialog.permissions.at(id).denied_commands, (std::vector<std::string>{"message"})) << id;
    }
    EXPECT_EQ(dialog.default_set.permissions,
              (std::vector<std::string>{"allow-message", "allow-save", "allow-open"}));

    const auto& opener = manifests.at("opener");
    EXPECT_EQ(opener.permissions.size(), 7u);
    const auto& urls = opener.permissions.at("allow-default-urls");
    EXPECT_TRUE(urls.allowed_commands.empty() && urls.denied_commands.empty());
    ASSERT_TRUE(urls.allowed_scope);
    EXPECT_EQ(urls.allowed_scope->size(), 4u);
    EXPECT_FALSE(urls.denied_scope);
    EXPECT_FALSE(opener.permissions.contains("deny-default-urls"));
}

// Resolving fails in four cases: a permission id missing from its set, an unknown set, an id
// without its set prefix, and a window pattern whose glob does not compile (here an unclosed
// bracket).
TEST(AccessTable, GrantThatDoesNotResolveFails) {
    const CommandSetManifests manifests = command_set_manifests();
    const struct {
        const char* name;
        std::vector<std::string> windows;
        std::vector<std::string> permissions;
    } cases[] = {
        {"unknown permission", {"main"}, {"core:window:allow-fly"}},
        {"unknown set", {"main"}, {"nowhere:default"}},
        {"unqualified permission", {"main"}, {"allow-close"}},
        {"window pattern that does not compile", {"[main"}, {"core:default"}},
    };
    for (const auto& c : cases) {
        WindowGrant grant;
        grant.windows = c.windows;
        grant.permissions = c.permissions;
        const WindowGrant grants[] = {grant};
        EXPECT_FALSE(resolve_access_table(manifests, grants)) << c.name;
    }
}

// A pattern must match the whole label. "*" matches any run, including an empty one, "?" matches
// exactly one character, and "[...]" is a class with "!" negation and ranges. A "]" placed first
// in a class is literal, and a backslash escapes the next character. For example, "a*b*c" matches
// "aXbYbZc" because the second star spans "YbZ" up to the final c, but the same pattern fails on
// "aXbYbZ", which has no trailing c.
TEST(GlobPattern, MatchesWholeLabels) {
    const struct {
        const char* pattern;
        const char* text;
        bool matches;
    } cases[] = {
        {"main", "main", true},
        {"main", "main2", false},
        {"main", "xmain", false},
        {"main", "", false},
        {"*", "", true},
        {"win-*", "win-2", true},
        {"win-*", "win", false},
        {"a*b*c", "aXbYbZc", true},
        {"a*b*c", "aXbYbZ", false},
        {"?ain", "main", true},
        {"?ain", "ain", false},
        {"[mp]ain", "pain", true},
        {"[!mp]ain", "main", false},
        {"[a-c]1", "b1", true},
        {"[]]x", "]x", true},
        {"\\*", "*", true},
        {"\\*", "a", false},
    };
    for (const auto& c : cases) {
        const auto glob = GlobPattern::compile(c.pattern);
        ASSERT_TRUE(glob) << c.pattern;
        EXPECT_EQ(glob->matches(c.text), c.matches) << c.pattern << " ~ " << c.text;
    }
    // Compiling fails for an unclosed class, a trailing backslash and "[!" with nothing after it.
    for (const char* bad : {"[main", "main\\", "[!"}) {
        EXPECT_FALSE(GlobPattern::compile(bad)) << bad;
    }
}
