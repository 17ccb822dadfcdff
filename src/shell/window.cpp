/*
 * Wraps a GTK toplevel around one web view and reports close requests and destruction to one event
 * handler. Each signal handler receives the Window as its data pointer. The delete handler lets
 * the event handler veto a close, and the key handler turns the browser's reload keys into a
 * reload. The destroy handler clears the owned GtkWindow, so every later operation reports that
 * the window is gone. The destructor disconnects these handlers before it destroys the window
 * itself.
 */
#include "shell/window.h"

namespace tavrune::shell {

using platform::fail;
using platform::Status;

namespace {

// Gives, for example, "cannot hide the window: it no longer exists".
Status window_gone(const char* operation) {
    return fail(std::string("cannot ") + operation + " the window: it no longer exists");
}

GObjectPtr<GdkPixbuf> icon_pixbuf(const app::RgbaImage& icon) {
    // A 16 × 16 icon must bring exactly 1024 bytes of RGBA. Any other count, or a zero size,
    // yields no pixbuf, and the window gets no icon.
    if (icon.width < 1 || icon.height < 1 ||
        icon.pixels.size() !=
            static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height) * 4) {
        return {};
    }
    // g_bytes_new copies the pixels, so the pixbuf does not depend on the image staying alive.
    g_autoptr(GBytes) bytes = g_bytes_new(icon.pixels.data(), icon.pixels.size());
    return GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8,
                                                                  icon.width, icon.height, icon.width * 4));
}

}  // namespace

bool is_reload_key(guint keyval, GdkModifierType state) {
    // The default modifier mask drops Num Lock and Caps Lock. Ctrl+R with Caps Lock on arrives as
    // keyval R and still counts, while Ctrl+Shift+R carries Shift and does not.
    const auto modifiers = state & gtk_accelerator_get_default_mod_mask();
    if (keyval == GDK_KEY_F5 && modifiers == 0) {
        return true;
    }
    return (keyval == GDK_KEY_r || keyval == GDK_KEY_R) && modifiers == GDK_CONTROL_MASK;
}

Window::Window(const WindowSettings& settings, WebKitWebView* view, const std::optional<app::RgbaImage>& icon,
               WindowEventHandler on_event)
    : m_label(settings.label), m_view(view), m_on_event(std::move(on_event)) {
    m_window = GObjectPtr<GtkWindow>::sink(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL)));
    GtkWindow* window = m_window.get();
    gtk_window_set_title(window, settings.title.c_str());
    gtk_window_set_default_size(window, settings.width, settings.height);
    gtk_window_set_resizable(window, settings.resizable ? TRUE : FALSE);
    // Hints are set only when a minimum is given; a zero in the other dimension becomes a minimum
    // of zero.
    if (settings.min_width > 0 || settings.min_height > 0) {
        GdkGeometry hints{};
        hints.min_width = settings.min_width;
        hints.min_height = settings.min_height;
        gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    if (settings.centred) {
        gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    }
    gtk_window_set_accept_focus(window, TRUE);
    gtk_window_set_focus_on_map(window, settings.focus ? TRUE : FALSE);
    if (icon) {
        if (const auto pixbuf = icon_pixbuf(*icon)) {
            gtk_window_set_icon(window, pixbuf.get());
        }
    }
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(m_view));
    gtk_widget_show(GTK_WIDGET(m_view));
    gtk_widget_grab_focus(GTK_WIDGET(m_view));

    // Each handler gets `this`, so the Window must keep its address while the handlers are
    // connected.
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), this);
    // On the view, which every key press reaches first as the focus widget.
    g_signal_connect(m_view, "key-press-event", G_CALLBACK(on_key), this);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);
}

Window::~Window() {
    if (m_window) {
        // Disconnecting first keeps the destroy below from running on_destroy and the event
        // handler on a Window that is being torn down.
        g_signal_handlers_disconnect_by_data(m_view, this);
        g_signal_handlers_disconnect_by_data(m_window.get(), this);
        gtk_widget_destroy(GTK_WIDGET(m_window.get()));
        m_window.reset();
    }
}

bool Window::visible() const {
    // GTK still counts a minimized window as visible, so it reports as shown.
    return m_window && gtk_widget_get_visible(GTK_WIDGET(m_window.get())) != FALSE;
}

Status Window::show() {
    if (!m_window) {
        return window_gone("show");
    }
    gtk_widget_show(GTK_WIDGET(m_window.get()));
    return {};
}

Status Window::hide() {
    if (!m_window) {
        return window_gone("hide");
    }
    gtk_widget_hide(GTK_WIDGET(m_window.get()));
    return {};
}

Status Window::minimize() {
    if (!m_window) {
        return window_gone("minimize");
    }
    gtk_window_iconify(m_window.get());
    return {};
}

Status Window::unminimize() {
    if (!m_window) {
        return window_gone("unminimize");
    }
    gtk_window_deiconify(m_window.get());
    return {};
}

Status Window::set_focus() {
    if (!m_window) {
        return window_gone("focus");
    }
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(m_window.get()));
    // A toplevel that has not been realised has no GdkWindow to raise.
    if (surface == nullptr) {
        return fail(std::string("cannot focus the window: it is not shown"));
    }
    gdk_window_raise(surface);
    gdk_window_focus(surface, gtk_get_current_event_time());
    gtk_widget_grab_focus(GTK_WIDGET(m_view));
    return {};
}

gboolean Window::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    auto* window = static_cast<Window*>(self);
    WindowEvent event(WindowEvent::Kind::close_requested);
    if (window->m_on_event) {
        window->m_on_event(*window, event);
    }
    // TRUE stops GTK's default handler, which would destroy the window.
    return event.close_prevented() ? TRUE : FALSE;
}

gboolean Window::on_key(GtkWidget*, GdkEventKey* key, gpointer self) {
    auto* window = static_cast<Window*>(self);
    if (is_reload_key(key->keyval, static_cast<GdkModifierType>(key->state))) {
        webkit_web_view_reload(window->m_view);
        // Consuming the key keeps it from reaching the page as well.
        return TRUE;
    }
    return FALSE;
}

void Window::on_destroy(GtkWidget*, gpointer self) {
    auto* window = static_cast<Window*>(self);
    WindowEvent event(WindowEvent::Kind::destroyed);
    if (window->m_on_event) {
        window->m_on_event(*window, event);
    }
    // Clearing the pointer makes later calls report the window as gone and keeps the destructor
    // from destroying it again.
    window->m_window.reset();
}

}  // namespace tavrune::shell
