#pragma once

// The application description: the constant record from which the desktop shell is built.

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/content_security_policy.h"
#include "app/icon/rgba_image.h"
#include "app/page/page_table.h"
#include "app/parsed_url.h"
#include "app/permissions/access_table.h"
#include "app/window_config.h"
#include "update/semver.h"

namespace tavrune::app {

struct PackageIdentity {
    std::string short_name;
    std::string description;
    update::SemVer version;
};

struct AppContext {
    std::string product_name;
    std::string version_text;
    std::string identifier;
    WindowConfig window;  // the one window, "main"
    ContentSecurityPolicy policy;
    ParsedUrl dev_url;          // loaded only by a development build
    std::string frontend_dist;  // where the build takes the page's files, relative to the back end
    std::vector<std::string> packaging_icons;
    // Plug-in name to its settings; only "updater", with "endpoints" then "pubkey".
    std::map<std::string, nlohmann::ordered_json> plugins;
    PageTable page_table;
    std::optional<RgbaImage> default_window_icon;
    PackageIdentity package;
    PermissionSet permissions;
};

// Builds the description around `page_table`. Reports no failure: an icon that cannot be loaded
// is absent (after a warning through the log output); constants that do not parse, or a
// permission grant that does not resolve, end the process abnormally.
AppContext build_app_context(PageTable page_table);

}  // namespace tavrune::app
