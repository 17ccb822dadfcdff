#pragma once

// The notification-area icon: a status notifier item of our own on the session bus, with its
// menu, shown by whichever tray host the desktop runs. Everything here runs on the main thread,
// from the default main context.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/icon/rgba_image.h"
#include "platform/result.h"

namespace tavrune::shell {

namespace detail {
struct TrayState;
}

struct TrayMenuItem {
    std::string id;  // handed to `on_menu` when the item is chosen
    std::string label;
};

struct TraySpec {
    std::string title = "Tavrune";
    std::string tooltip = "塔弗伦 Tavrune";
    // None: a square of the colour 0x0A1626. An image whose buffer is not width × height × 4
    // bytes gives an icon without an image.
    std::optional<app::RgbaImage> icon;
    // In display order, all enabled; empty: the icon has no menu.
    std::vector<TrayMenuItem> menu = {{"show", "显示主窗口"}, {"quit", "退出"}};
};

struct TrayCallbacks {
    // A primary click on the icon. Secondary clicks, double clicks and scrolling do nothing.
    std::function<void()> on_activate;
    // A menu item was chosen; its id.
    std::function<void(std::string_view id)> on_menu;
    // A tray host came or went, or the watcher took or refused the icon: whether a host shows
    // the icon now (see `Tray::hosted`).
    std::function<void(bool hosted)> on_hosted;
};

class Tray {
public:
    // Exports the icon and its menu on the session bus and registers the icon with the tray
    // host's watcher: now, whenever one appears, whenever it tells of a host that registers, and
    // whenever it says a host is registered after it said none (a refusal that a watcher not
    // ready yet gives is tried again for a few seconds). The watcher is asked again whenever a
    // tray host's name comes or goes on the bus.
    // Fails when the icon or its menu cannot be exported. Without a session bus the tray exists
    // without an icon, which is no error.
    static platform::Result<std::unique_ptr<Tray>> create(TraySpec spec, TrayCallbacks callbacks);

    ~Tray();
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

    // Whether the icon is exported; false without a session bus.
    bool exported() const;
    // Whether a tray host can show the icon: the watcher is on the bus, says a host is
    // registered with it, and took the icon at its latest registration. False until the
    // watcher has answered both.
    bool hosted() const;
    // Asks the watcher whether a host is still registered, since some watchers never tell of a
    // host that dies, and calls `done` with whether a host can show the icon: at once with false
    // when the tray does not count as hosted, else with the answer, false when the watcher says
    // no or gives no answer within half a second. The main loop goes on meanwhile; `done` is
    // never called once the tray has gone.
    void confirm_hosted(std::function<void(bool hosted)> done);

private:
    explicit Tray(std::unique_ptr<detail::TrayState> state);
    std::unique_ptr<detail::TrayState> m_state;
};

// Where the icon and its menu live on the bus, for tests and hosts.
inline constexpr std::string_view tray_item_path = "/StatusNotifierItem";
inline constexpr std::string_view tray_menu_path = "/MenuBar";

}  // namespace tavrune::shell
