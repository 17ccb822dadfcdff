#pragma once

// What the shell is built from: the parts of the application description it reads.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/icon/rgba_image.h"
#include "commands/command_request.h"
#include "update/updater.h"

namespace tavrune::shell {

struct WindowSettings {
    std::string label;
    std::string title;
    int width = 800;
    int height = 600;
    int min_width = 0;
    int min_height = 0;
    bool resizable = true;
    bool visible = true;
    bool focus = true;
    bool centred = true;
};

// One answer of the custom scheme.
struct PageResponse {
    std::string body;
    std::string content_type;
    std::vector<std::pair<std::string, std::string>> headers;
};

struct ShellSettings {
    std::string identifier;
    std::string product_name;
    std::string version;
    // The custom scheme and the page's origin under it ("<scheme>://<host>").
    std::string scheme;
    std::string origin;
    std::vector<WindowSettings> windows;
    std::optional<app::RgbaImage> default_icon;
    // The page file of a request, by its full address.
    std::function<PageResponse(std::string_view address)> serve;
    // The permission check of a shell command: none when allowed, else the refusal's text.
    std::function<std::optional<std::string>(std::string_view key, std::string_view window_label,
                                             bool own_page)>
        check_access;
    // Whether the opener may hand `url` to the system.
    std::function<bool(std::string_view url)> opener_allows;
    // The description's own display-free shell commands; none for a key it does not answer.
    std::function<std::optional<commands::CommandAnswer>(const commands::CommandRequest& request)>
        description_commands;
    // Where the updater looks for a newer version and how it checks what it downloads.
    update::UpdaterSettings updater;
};

}  // namespace tavrune::shell
