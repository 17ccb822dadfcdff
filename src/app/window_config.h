#pragma once

// The record of the program's one window, from which the shell creates it.

#include <optional>
#include <string>

namespace tavrune::app {

enum class ScrollBarStyle { web_view_default };

struct WindowConfig {
    std::string label;
    std::string content;  // a page of the embedded page table
    std::string title;
    double width = 0;  // inner size, logical pixels
    double height = 0;
    std::optional<double> min_width;
    std::optional<double> min_height;
    std::optional<double> max_width;
    std::optional<double> max_height;
    std::optional<double> x;  // none: no position given
    std::optional<double> y;
    bool center = false;
    bool create = false;  // created when the event loop is ready
    bool visible = false;
    bool focus = false;  // takes the focus when created
    bool focusable = false;
    bool resizable = false;
    bool maximizable = false;
    bool minimizable = false;
    bool closable = false;
    bool decorations = false;  // native frame and title bar
    bool fullscreen = false;
    bool maximized = false;
    bool transparent = false;
    bool shadow = false;
    bool always_on_top = false;
    bool always_on_bottom = false;
    bool content_protected = false;  // hidden from screen capture
    bool skip_taskbar = false;
    bool drag_drop_enabled = false;  // drops onto the window are the shell's
    bool browser_accelerator_keys = false;
    bool zoom_hotkeys_enabled = false;
    bool browser_extensions_enabled = false;
    bool incognito = false;
    bool use_https_scheme = false;  // the custom protocol under its HTTPS form
    bool javascript_disabled = false;
    bool autofill = false;
    ScrollBarStyle scroll_bar_style = ScrollBarStyle::web_view_default;
    // Not set: each follows the system or the shell's default.
    std::optional<std::string> theme;
    std::optional<std::string> background_color;
    std::optional<bool> devtools;
    std::optional<std::string> user_agent;
    std::optional<std::string> proxy_url;
    std::optional<std::string> additional_browser_args;
    std::optional<std::string> data_directory;
    std::optional<std::string> window_classname;
    std::optional<std::string> parent;
    std::optional<std::string> window_effects;
    std::optional<bool> background_throttling;
    std::optional<std::string> new_window_handling;
    std::optional<bool> prevent_overflow;
};

// The window "main".
WindowConfig main_window_config();

}  // namespace tavrune::app
