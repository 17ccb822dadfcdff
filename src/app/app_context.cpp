/*
 * Assembles the constant application description from the build settings, fixed constants and the
 * embedded icon images. Any constant that fails to parse, and any permission grant that fails to
 * resolve, goes through or_fatal and ends the process. The icon is the one part allowed to be
 * missing: default_window_icon logs a warning and yields none. The version is kept twice from the
 * same build setting, as text and as a parsed SemVer for the package identity.
 */
#include "app/app_context.h"

#include <utility>

#include "app/build_settings.h"
#include "app/icon/default_icon.h"
#include "app/icon/icon_images.h"
#include "commands/fatal.h"
#include "config/app_identity.h"

namespace tavrune::app {

namespace {

// Unwraps a result; a failure goes to commands::fatal with the error appended, so value() is
// reached only on success.
template <typename T>
T or_fatal(platform::Result<T> result) {
    if (!result) {
        commands::fatal("cannot build the application description: " + result.error());
    }
    return std::move(result).value();
}

// Turns parse_semver's empty optional into a failure that quotes the offending text in backticks,
// so the fatal message names the bad string.
platform::Result<update::SemVer> parse_version(std::string_view text) {
    if (auto version = update::parse_semver(text)) {
        return *version;
    }
    return platform::fail("`" + std::string(text) + "` is no semantic version");
}

}  // namespace

AppContext build_app_context(PageTable page_table) {
    std::string product_name = "Tavrune";
    std::string version_text(build_settings().version);
    std::string identifier(config::app_identifier);
    WindowConfig window = main_window_config();
    ContentSecurityPolicy policy = page_security_policy();
    // A literal that does not parse ends the process here, while the description is built, before
    // anything is loaded.
    ParsedUrl dev_url = or_fatal(parse_url("http://localhost:1421/"));
    std::string frontend_dist = "../dist";
    std::vector<std::string> packaging_icons = {"icons/32x32.png", "icons/128x128.png",
                                                "icons/128x128@2x.png", "icons/icon.ico"};

    // ordered_json keeps keys in insertion order, so "endpoints" precedes "pubkey" as the plugins
    // field comment states.
    nlohmann::ordered_json updater = nlohmann::ordered_json::object();
    updater["endpoints"] = nlohmann::ordered_json::array({std::string(build_settings().updater_endpoint)});
    updater["pubkey"] = std::string(build_settings().updater_public_key);
    std::map<std::string, nlohmann::ordered_json> plugins;
    plugins.emplace("updater", std::move(updater));

    // A missing or bad icon gives none after default_window_icon's default warning, and the build
    // carries on.
    std::optional<RgbaImage> icon = default_window_icon(embedded_icon_images(), platform_icon_size);
    PackageIdentity package{"tavrune", "塔弗伦 Tavrune - 网络连通性监控工具",
                            or_fatal(parse_version(version_text))};
    PermissionSet permissions = or_fatal(build_permission_set());

    // The aggregate initialiser must follow AppContext's field order exactly.
    return AppContext{
        std::move(product_name),  std::move(version_text),
        std::move(identifier),    std::move(window),
        std::move(policy),        std::move(dev_url),
        std::move(frontend_dist), std::move(packaging_icons),
        std::move(plugins),       page_table,
        std::move(icon),          std::move(package),
        std::move(permissions),
    };
}

}  // namespace tavrune::app
