// The baseline of the footprint benchmark: one GTK window holding one WebKitGTK view of an empty
// page, 1000 x 680, ended by SIGTERM.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>

int main() {
    if (!gtk_init_check(nullptr, nullptr)) {
        return 1;
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1000, 680);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><title>empty</title>", nullptr);
    gtk_widget_show_all(window);
    g_unix_signal_add(
        SIGTERM,
        +[](gpointer) -> gboolean {
            gtk_main_quit();
            return G_SOURCE_REMOVE;
        },
        nullptr);
    gtk_main();
    return 0;
}
