#pragma once

// A window of the application: a GTK toplevel holding one web view.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>

#include "platform/result.h"
#include "shell/ref_ptr.h"
#include "shell/shell_settings.h"

namespace tavrune::shell {

class Window;

class WindowEvent {
public:
    enum class Kind { close_requested, destroyed };

    explicit WindowEvent(Kind kind) : m_kind(kind) {}
    Kind kind() const { return m_kind; }
    // Keeps the window open after a close request.
    void prevent_close() { m_close_prevented = true; }
    bool close_prevented() const { return m_close_prevented; }

private:
    Kind m_kind;
    bool m_close_prevented = false;
};

using WindowEventHandler = std::function<void(Window& window, WindowEvent& event)>;

class Window {
public:
    // Builds the toplevel from `settings` around `view` (which it takes), with `icon` as its
    // icon when there is one. Not shown yet.
    Window(const WindowSettings& settings, WebKitWebView* view, const std::optional<app::RgbaImage>& icon,
           WindowEventHandler on_event);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    const std::string& label() const { return m_label; }
    GtkWindow* gtk_window() const { return m_window.get(); }
    WebKitWebView* web_view() const { return m_view; }

    // Whether the window is shown (minimized or not), as opposed to hidden or gone.
    bool visible() const;
    platform::Status show();
    platform::Status hide();
    // Asks the window manager to iconify the window, which stays mapped until it does; a hidden
    // window is shown minimized by the next `show`.
    platform::Status minimize();
    platform::Status unminimize();
    // Raises the window and gives it the keyboard focus; unlike presenting it, this never
    // unminimizes it.
    platform::Status set_focus();

private:
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_key(GtkWidget*, GdkEventKey* key, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);

    std::string m_label;
    GObjectPtr<GtkWindow> m_window;
    WebKitWebView* m_view = nullptr;
    WindowEventHandler m_on_event;
};

// Whether a key press is one of the browser's reload keys: F5, or Ctrl+R.
bool is_reload_key(guint keyval, GdkModifierType state);

}  // namespace tavrune::shell
