/*
 * Checks the application context built from the embedded page table: the identity and package
 * data, the main window's settings, the dev server address, the content policy, the default window
 * icon, the updater plugin settings, the semantic-version parser, and the version commands the
 * shell answers itself. One context is built lazily and shared by all tests. A libsodium Base64
 * helper decodes the updater key so its minisign public-key layout can be checked byte by byte.
 */
#include "app/app_context.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>
#include <vector>

#include "app/app_commands.h"
#include "app/build_settings.h"

using namespace tavrune::app;
namespace update = tavrune::update;

namespace {

// The embedded table passed here is the one that IdentityWindowAndPageSource compares by data
// pointer.
const AppContext& context() {
    static const AppContext built = build_app_context(tavrune::app::embedded_page_table());
    return built;
}

// The buffer is sized to the input length, which always suffices because Base64 decodes to fewer
// bytes than its text. No ignore set is passed, so any stray character makes decoding fail, and
// failure returns an empty string that makes the callers' size checks fail.
std::string from_base64(std::string_view text) {
    std::string out(text.size(), '\0');
    std::size_t length = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                          nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
        return {};
    }
    // Trims the buffer to the byte count libsodium reports as actually decoded.
    out.resize(length);
    return out;
}

}  // namespace

TEST(AppContext, IdentityWindowAndPageSource) {
    const AppContext& app = context();
    EXPECT_EQ(app.product_name, "Tavrune");
    EXPECT_EQ(app.version_text, "1.2.0");
    EXPECT_EQ(app.identifier, "com.vexlo.tavrune");
    EXPECT_EQ(app.package.short_name, "tavrune");
    EXPECT_EQ(app.package.description, "塔弗伦 Tavrune - 网络连通性监控工具");
    EXPECT_EQ(app.package.version, (update::SemVer{1, 2, 0, {}, ""}));

    const WindowConfig& w = app.window;
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.content, "index.html");
    EXPECT_EQ(w.title, "塔弗伦 Tavrune");
    EXPECT_EQ(std::make_pair(w.width, w.height), std::make_pair(1000.0, 680.0));
    EXPECT_EQ(std::make_pair(w.min_width, w.min_height),
              std::make_pair(std::optional(800.0), std::optional(500.0)));
    EXPECT_FALSE(w.max_width || w.max_height || w.x || w.y);
    // The window options fall into three groups: those that must be on, those that must be off,
    // and optional settings that must be absent.
    EXPECT_TRUE(w.center && w.create && w.visible && w.focus && w.focusable && w.resizable && w.maximizable &&
                w.minimizable && w.closable && w.decorations && w.shadow && w.drag_drop_enabled &&
                w.browser_accelerator_keys && w.autofill);
    EXPECT_FALSE(w.fullscreen || w.maximized || w.transparent || w.always_on_top || w.always_on_bottom ||
                 w.content_protected || w.skip_taskbar || w.zoom_hotkeys_enabled ||
                 w.browser_extensions_enabled || w.incognito || w.use_https_scheme || w.javascript_disabled);
    EXPECT_FALSE(w.theme || w.background_color || w.devtools || w.user_agent || w.proxy_url ||
                 w.additional_browser_args || w.data_directory || w.window_classname || w.parent ||
                 w.window_effects || w.background_throttling || w.new_window_handling || w.prevent_overflow);

    EXPECT_EQ(app.dev_url.scheme, "http");
    EXPECT_EQ(app.dev_url.host, "localhost");
    EXPECT_EQ(app.dev_url.port, 1421);
    EXPECT_EQ(app.dev_url.path, "/");
    EXPECT_EQ(app.frontend_dist, "../dist");
    EXPECT_EQ(app.packaging_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                             "icons/128x128@2x.png", "icons/icon.ico"}));
    // Comparing data pointers requires the context's page table to view the very same embedded
    // files, not a copy of them.
    EXPECT_EQ(app.page_table.files().data(), tavrune::app::embedded_page_table().files().data());
}

// The directives are joined with "; ". There is no script-src here; the page request adds one,
// carrying the script's digest, to each HTML answer.
TEST(AppContext, PolicyHasExactlyFourDirectives) {
    EXPECT_EQ(
        context().policy.text(),
        "default-src 'self'; style-src 'self' 'unsafe-inline'; "
        "img-src 'self' asset: https://asset.localhost data:; connect-src 'self' ipc: http://ipc.localhost");
    EXPECT_EQ(context().policy.directives.size(), 4u);
}

// Each pixel takes four RGBA bytes, so a 32x32 icon holds 32*32*4 = 4096 bytes.
TEST(AppContext, DefaultWindowIconIsTheEmbeddedImageAt32) {
    const auto& icon = context().default_window_icon;
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->width, 32u);
    EXPECT_EQ(icon->height, 32u);
    EXPECT_EQ(icon->pixels.size(), 32u * 32u * 4u);
}

// The plugin map must hold only the updater, and the updater's keys must come in the order
// endpoints, then pubkey. The single endpoint must equal the build setting, use https and end at
// the latest.json path.
TEST(AppContext, UpdaterSettingsInOrderWithAMinisignPublicKey) {
    const auto& plugins = context().plugins;
    ASSERT_EQ(plugins.size(), 1u);
    const auto& updater = plugins.at("updater");
    std::vector<std::string> keys;
    for (const auto& [key, value] : updater.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"endpoints", "pubkey"}));

    const auto& endpoints = updater.at("endpoints");
    ASSERT_TRUE(endpoints.is_array());
    ASSERT_EQ(endpoints.size(), 1u);
    const auto endpoint = endpoints.at(0).get<std::string>();
    EXPECT_EQ(endpoint, build_settings().updater_endpoint);
    EXPECT_TRUE(endpoint.starts_with("https://"));
    EXPECT_TRUE(endpoint.ends_with("/downloads/tavrune/latest.json"));

    // The key: Base64 of the two-line public-key file, whose key line holds "Ed", the key id
    // (little-endian) that the comment names, and the 32-byte Ed25519 key.
    const auto pubkey = updater.at("pubkey").get<std::string>();
    // 152 characters make 38 four-character groups, which decode to at most 114 bytes.
    EXPECT_EQ(pubkey.size(), 152u);
    const std::string file = from_base64(pubkey);
    const auto newline = file.find('\n');
    ASSERT_NE(newline, std::string::npos) << file;
    const std::string comment = file.substr(0, newline);
    std::string key_line = file.substr(newline + 1);
    if (key_line.ends_with('\n'))
        key_line.pop_back();
    const std::string prefix = "untrusted comment: minisign public key ";
    ASSERT_TRUE(comment.starts_with(prefix)) << comment;
    const std::string key_id = comment.substr(prefix.size());
    ASSERT_EQ(key_id.size(), 16u);
    const std::string key = from_base64(key_line);
    // A key line of 42 bytes splits into 2 algorithm bytes, 8 key-id bytes and the 32-byte key.
    ASSERT_EQ(key.size(), 42u) << key_line;
    EXPECT_EQ(key.substr(0, 2), "Ed");
    std::string id_hex;
    // The id sits little-endian in bytes 2 to 9, so reading them from 9 down to 2 as uppercase hex
    // gives the big-endian text used in the comment. For example, id bytes 01 02 03 04 05 06 07 08
    // produce "0807060504030201".
    for (int i = 9; i >= 2; --i) {
        char byte[3];
        std::snprintf(byte, sizeof byte, "%02X", static_cast<unsigned char>(key[i]));
        id_hex += byte;
    }
    EXPECT_EQ(id_hex, key_id);
}

// A version needs exactly three numeric parts, none with a leading zero. The pre-release part must
// be non-empty and is split on dots, so "rc.1" becomes {"rc","1"}. The build part is kept as one
// string, but an empty identifier such as "a..b" is rejected.
TEST(AppContext, SemanticVersionsParseByTheirGrammar) {
    const struct {
        const char* text;
        std::optional<update::SemVer> version;
    } cases[] = {
        {"1.2.0", update::SemVer{1, 2, 0, {}, ""}},
        {"0.10.3-rc.1+build-7", update::SemVer{0, 10, 3, {"rc", "1"}, "build-7"}},
        {"1.2", std::nullopt},
        {"1.2.0.4", std::nullopt},
        {"01.2.0", std::nullopt},
        {"1.2.x", std::nullopt},
        {"1.2.0-", std::nullopt},
        {"1.2.0+a..b", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto parsed = update::parse_semver(c.text);
        ASSERT_EQ(parsed.has_value(), c.version.has_value()) << c.text;
        if (parsed) {
            EXPECT_EQ(*parsed, *c.version) << c.text;
        }
    }
}

// Only the two version keys get answers here, as JSON-quoted strings. Other keys, even granted
// ones such as plugin:app|name, return nullopt, meaning this dispatcher does not answer them.
TEST(ShellCommands, AppSetAnswersTheVersionsWithoutADisplay) {
    const struct {
        const char* key;
        std::optional<std::string> answer;
    } cases[] = {
        {"plugin:app|version", "\"1.2.0\""},
        {"plugin:app|shell_version", "\"" + std::string(build_settings().shell_version) + "\""},
        {"plugin:app|name", std::nullopt},
        {"version", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto answer = dispatch_shell_command(context(), {c.key});
        ASSERT_EQ(answer.has_value(), c.answer.has_value()) << c.key;
        if (answer) {
            EXPECT_EQ(*answer, tavrune::commands::CommandAnswer::ok(*c.answer)) << c.key;
        }
    }
}
