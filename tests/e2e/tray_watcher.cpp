// A desktop's notification area as the session bus sees it, for the end-to-end tests: the status
// notifier watcher, and a host that registers with it or leaves.
//   tray_watcher [--host]  owns org.kde.StatusNotifierWatcher (with a host registered from the
//                          start with --host), then prints "ready"; prints "item SERVICE" for
//                          every item that registers, and "refused SERVICE" for every one it
//                          refuses, each once the item's process has seen the answer
// Lines on standard input:
//   host                   a host registers: IsStatusNotifierHostRegistered turns true and
//                          StatusNotifierHostRegistered goes out
//   unregister             the host leaves: the property turns false and
//                          StatusNotifierHostUnregistered goes out
//   property true|false    the property takes the value, told only by PropertiesChanged
//   refuse, accept         registrations from now on are answered with an error, or taken
// Once every registered item has answered a call made after the change, it prints "done": the
// item's process has then seen it. The watcher leaves the bus when its input ends.
#include <gio/gio.h>
#include <glib-unix.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>

namespace {

constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";
constexpr const char* watcher_path = "/StatusNotifierWatcher";

constexpr const char* watcher_xml =
    "<node><interface name='org.kde.StatusNotifierWatcher'>"
    " <method name='RegisterStatusNotifierItem'><arg name='service' type='s' direction='in'/></method>"
    " <method name='RegisterStatusNotifierHost'><arg name='service' type='s' direction='in'/></method>"
    " <property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
    " <property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    " <property name='ProtocolVersion' type='i' access='read'/>"
    " <signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
    " <signal name='StatusNotifierHostRegistered'/>"
    " <signal name='StatusNotifierHostUnregistered'/>"
    "</interface></node>";

struct Watcher {
    GDBusConnection* connection = nullptr;
    GMainLoop* loop = nullptr;
    std::set<std::string> items;
    bool hosted = false;
    bool refusing = false;
    std::string pending;
};

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// A call that each item's process serves on its main loop, after the signals sent before it.
void call_item(Watcher& watcher, const std::string& item) {
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
        watcher.connection, item.c_str(), "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Id"), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
        10000, nullptr, &error);
    if (reply == nullptr) {
        say(std::string("error: the item ") + item + " did not answer: " + error->message);
    }
}

void call_every_item(Watcher& watcher) {
    for (const auto& item : watcher.items) {
        call_item(watcher, item);
    }
}

void on_method(GDBusConnection* connection, const gchar* sender, const gchar*, const gchar*,
               const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
               gpointer user_data) {
    auto* watcher = static_cast<Watcher*>(user_data);
    if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
        const gchar* service = nullptr;
        g_variant_get(parameters, "(&s)", &service);
        const std::string item = sender;
        if (watcher->refusing) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                       "the watcher refuses items");
            call_item(*watcher, item);
            say("refused " + item);
            return;
        }
        // An item names its bus name or its path; it lives on the sender's connection.
        watcher->items.insert(item);
        g_dbus_method_invocation_return_value(invocation, nullptr);
        g_dbus_connection_emit_signal(connection, nullptr, watcher_path, watcher_name,
                                      "StatusNotifierItemRegistered", g_variant_new("(s)", service), nullptr);
        call_item(*watcher, item);
        say("item " + item);
        return;
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                      GError** error, gpointer user_data) {
    auto* watcher = static_cast<Watcher*>(user_data);
    if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) {
        return g_variant_new_boolean(watcher->hosted ? TRUE : FALSE);
    }
    if (g_strcmp0(name, "ProtocolVersion") == 0) {
        return g_variant_new_int32(0);
    }
    if (g_strcmp0(name, "RegisteredStatusNotifierItems") == 0) {
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
        for (const auto& item : watcher->items) {
            g_variant_builder_add(&builder, "s", item.c_str());
        }
        return g_variant_builder_end(&builder);
    }
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return nullptr;
}

// Tells of a host coming or going as `line` says: by the host signals or by the property alone.
void set_hosted(Watcher& watcher, const std::string& line) {
    watcher.hosted = line == "host" || line == "property true";
    if (line.rfind("property", 0) == 0) {
        GVariantBuilder changed;
        g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&changed, "{sv}", "IsStatusNotifierHostRegistered",
                              g_variant_new_boolean(watcher.hosted ? TRUE : FALSE));
        g_dbus_connection_emit_signal(
            watcher.connection, nullptr, watcher_path, "org.freedesktop.DBus.Properties", "PropertiesChanged",
            g_variant_new("(sa{sv}@as)", watcher_name, &changed, g_variant_new_strv(nullptr, 0)), nullptr);
    } else {
        g_dbus_connection_emit_signal(
            watcher.connection, nullptr, watcher_path, watcher_name,
            watcher.hosted ? "StatusNotifierHostRegistered" : "StatusNotifierHostUnregistered", nullptr,
            nullptr);
    }
}

gboolean on_input(gint fd, GIOCondition, gpointer user_data) {
    auto* watcher = static_cast<Watcher*>(user_data);
    char buffer[256];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) {
        g_main_loop_quit(watcher->loop);
        return G_SOURCE_REMOVE;
    }
    watcher->pending.append(buffer, static_cast<std::size_t>(n));
    for (auto end = watcher->pending.find('\n'); end != std::string::npos;
         end = watcher->pending.find('\n')) {
        const std::string line = watcher->pending.substr(0, end);
        watcher->pending.erase(0, end + 1);
        if (line == "host" || line == "unregister" || line == "property true" || line == "property false") {
            set_hosted(*watcher, line);
            call_every_item(*watcher);
            say("done");
        } else if (line == "refuse" || line == "accept") {
            watcher->refusing = line == "refuse";
            say("done");
        } else {
            say("error: unknown command " + line);
        }
    }
    return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
    Watcher watcher;
    watcher.hosted = argc > 1 && std::string(argv[1]) == "--host";
    g_autoptr(GError) error = nullptr;
    watcher.connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (watcher.connection == nullptr) {
        std::fprintf(stderr, "no session bus: %s\n", error->message);
        return 1;
    }
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(watcher_xml, nullptr);
    static const GDBusInterfaceVTable vtable = {on_method, on_property, nullptr, {}};
    if (g_dbus_connection_register_object(watcher.connection, watcher_path, info->interfaces[0], &vtable,
                                          &watcher, nullptr, &error) == 0) {
        std::fprintf(stderr, "cannot export the watcher: %s\n", error->message);
        return 1;
    }
    // The name last, so that whoever sees it appear finds the watcher ready.
    g_autoptr(GVariant) owned = g_dbus_connection_call_sync(
        watcher.connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", watcher_name, 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
        -1, nullptr, &error);
    if (owned == nullptr) {
        std::fprintf(stderr, "cannot own the watcher's name: %s\n", error->message);
        return 1;
    }
    guint32 result = 0;
    g_variant_get(owned, "(u)", &result);
    if (result != 1) {  // DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER
        std::fprintf(stderr, "the watcher's name is taken\n");
        return 1;
    }
    watcher.loop = g_main_loop_new(nullptr, FALSE);
    g_unix_fd_add(STDIN_FILENO, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_input, &watcher);
    say("ready");
    g_main_loop_run(watcher.loop);
    g_dbus_connection_close_sync(watcher.connection, nullptr, nullptr);
    g_object_unref(watcher.connection);
    g_main_loop_unref(watcher.loop);
    g_dbus_node_info_unref(info);
    return 0;
}
