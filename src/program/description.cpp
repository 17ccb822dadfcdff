#include "program/description.h"

#include <filesystem>

#include "config/app_identity.h"
#include "platform/files.h"

namespace tavrune::program {

// FIXME: interim settings serving ui/dist from disk until the description and its page table land.
shell::ShellSettings shell_settings_from_description() {
    shell::ShellSettings settings;
    settings.identifier = std::string(app_identifier);
    settings.product_name = "Tavrune";
    settings.version = "1.2.0";
    settings.shell_version = "1.2.0";
    settings.scheme = "tavrune";
    settings.origin = "tavrune://localhost";
    settings.windows.push_back({"main", "塔弗伦 Tavrune", 1000, 680, 800, 500, true, true, true, true});
    settings.serve = [](std::string_view address) {
        std::string path(address.substr(std::string_view("tavrune://localhost").size()));
        if (const auto cut = path.find_first_of("?#"); cut != std::string::npos) {
            path.resize(cut);
        }
        if (path.empty() || path == "/") {
            path = "/index.html";
        }
        const std::filesystem::path root = TAVRUNE_UI_DIST;
        auto body = platform::read_whole_file(root / path.substr(1));
        if (!body) {
            path = "/index.html";
            body = platform::read_whole_file(root / "index.html");
        }
        shell::PageResponse response;
        response.body = body ? std::move(body).value() : std::string();
        const auto ext = std::filesystem::path(path).extension().string();
        response.content_type = ext == ".html"  ? "text/html"
                                : ext == ".css" ? "text/css"
                                : ext == ".js"  ? "text/javascript"
                                : ext == ".svg" ? "image/svg+xml"
                                                : "application/octet-stream";
        if (ext == ".html") {
            response.headers.emplace_back(
                "Content-Security-Policy",
                "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self'");
        }
        return response;
    };
    settings.check_access = [](std::string_view key, std::string_view window,
                               bool own_page) -> std::optional<std::string> {
        if (own_page && window == "main" &&
            (key.starts_with("plugin:app|") || key.starts_with("plugin:event|") ||
             key == "plugin:dialog|message" || key == "plugin:opener|open_url" ||
             key.starts_with("plugin:updater|") || key.starts_with("plugin:process|"))) {
            return std::nullopt;
        }
        return "Command " + std::string(key) + " not allowed by ACL";
    };
    settings.opener_allows = [](std::string_view url) {
        return url.starts_with("http://") || url.starts_with("https://") || url.starts_with("mailto:") ||
               url.starts_with("tel:");
    };
    return settings;
}

}  // namespace tavrune::program
