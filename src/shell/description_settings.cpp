/*
 * Turns the application description into shell settings. It copies the identity, page scheme and
 * origin, and adds one window when the description asks for one. The closures for serving pages,
 * checking access and answering description commands capture the shared context, which keeps it
 * alive as long as they exist. The opener's URL patterns and the updater's endpoint and key are
 * read once, here.
 */
#include "shell/description_settings.h"

#include "app/app_commands.h"
#include "app/build_settings.h"
#include "app/page/page_origin.h"
#include "app/page/page_request.h"
#include "app/permissions/glob_pattern.h"

namespace tavrune::shell {

namespace {

int whole_pixels(double value) {
    // Truncates toward zero: 800.7 becomes 800.
    return static_cast<int>(value);
}

WindowSettings window_settings(const app::WindowConfig& config) {
    WindowSettings settings;
    settings.label = config.label;
    settings.title = config.title;
    settings.width = whole_pixels(config.width);
    settings.height = whole_pixels(config.height);
    // A missing minimum becomes 0.
    settings.min_width = whole_pixels(config.min_width.value_or(0));
    settings.min_height = whole_pixels(config.min_height.value_or(0));
    settings.resizable = config.resizable;
    settings.visible = config.visible;
    settings.focus = config.focus;
    settings.centred = config.center;
    return settings;
}

// The opener's global scope: the URL patterns it may hand to the system.
std::vector<app::GlobPattern> opener_patterns(const app::AccessTable& access) {
    std::vector<app::GlobPattern> patterns;
    const auto scope = access.global_scopes.find("opener");
    if (scope == access.global_scopes.end()) {
        return patterns;
    }
    for (const auto& value : scope->second.allowed) {
        // Entries that are not objects with a string "url" are skipped, as are patterns that fail
        // to compile.
        const auto url = value.is_object() ? value.find("url") : value.end();
        if (!value.is_object() || url == value.end() || !url->is_string()) {
            continue;
        }
        if (auto pattern = app::GlobPattern::compile(url->get_ref<const std::string&>())) {
            patterns.push_back(std::move(pattern).value());
        }
    }
    return patterns;
}

// The updater's settings from the description's "updater" plug-in: its first endpoint and its key.
update::UpdaterSettings updater_settings(const app::AppContext& context) {
    update::UpdaterSettings settings;
    settings.current_version = context.version_text;
    // The CA file comes from the build settings even when the description has no updater plug-in.
    settings.ca_file = std::filesystem::path(std::string(app::build_settings().updater_ca_file));
    const auto plugin = context.plugins.find("updater");
    if (plugin == context.plugins.end() || !plugin->second.is_object()) {
        return settings;
    }
    const auto& config = plugin->second;
    // Only the first endpoint is used, and only when it is a string; an empty or non-array list
    // leaves the endpoint unset.
    if (const auto endpoints = config.find("endpoints"); endpoints != config.end() && endpoints->is_array() &&
                                                         !endpoints->empty() &&
                                                         endpoints->front().is_string()) {
        settings.endpoint = endpoints->front().get<std::string>();
    }
    if (const auto key = config.find("pubkey"); key != config.end() && key->is_string()) {
        settings.public_key = key->get<std::string>();
    }
    return settings;
}

}  // namespace

ShellSettings settings_from_description(std::shared_ptr<const app::AppContext> context) {
    ShellSettings settings;
    settings.identifier = context->identifier;
    settings.product_name = context->product_name;
    settings.version = context->version_text;
    settings.scheme = std::string(app::page_scheme);
    settings.origin = std::string(app::page_origin);
    if (context->window.create) {
        settings.windows.push_back(window_settings(context->window));
    }
    settings.default_icon = context->default_window_icon;
    // The policy text is computed once, when the settings are built, and captured by value.
    settings.serve = [context, policy = context->policy.text()](std::string_view address) {
        PageResponse response;
        auto answer = app::answer_page_request(context->page_table, policy, address);
        // A request the page table cannot answer gets an empty text/plain response with no
        // headers.
        if (!answer) {
            response.content_type = "text/plain";
            return response;
        }
        response.body.assign(answer->body.begin(), answer->body.end());
        response.content_type = std::string(answer->content_type);
        response.headers = std::move(answer->headers);
        return response;
    };
    settings.check_access = [context](std::string_view key, std::string_view window_label,
                                      bool own_page) -> std::optional<std::string> {
        // The error text of a denied call is returned as the reason; `nullopt` lets the call
        // through. `own_page` chooses between the own and the foreign caller page.
        auto allowed = app::check_command_access(context->permissions.access, key, window_label,
                                                 own_page ? app::CallerPage::own : app::CallerPage::foreign);
        if (!allowed) {
            return allowed.error();
        }
        return std::nullopt;
    };
    // Patterns are compiled once. Any match allows the URL; with no patterns, nothing is allowed.
    settings.opener_allows = [patterns = opener_patterns(context->permissions.access)](std::string_view url) {
        for (const auto& pattern : patterns) {
            if (pattern.matches(url)) {
                return true;
            }
        }
        return false;
    };
    settings.description_commands = [context](const commands::CommandRequest& request) {
        return app::dispatch_shell_command(*context, request);
    };
    settings.updater = updater_settings(*context);
    return settings;
}

}  // namespace tavrune::shell
