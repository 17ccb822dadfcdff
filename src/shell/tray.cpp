#include "shell/tray.h"

#include <gio/gio.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <string>
#include <utility>

#include "commands/log_output.h"
#include "config/app_identity.h"
#include "shell/ref_ptr.h"
#include "shell/tray_pixmap.h"

namespace tavrune::shell {

using platform::fail;
using platform::Result;
using platform::Status;

namespace {

constexpr const char* log_target = "tavrune_shell";
constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";
constexpr const char* watcher_path = "/StatusNotifierWatcher";
constexpr const char* item_interface = "org.kde.StatusNotifierItem";
constexpr const char* menu_interface = "com.canonical.dbusmenu";
// The value of the menu property for an icon without a menu.
constexpr const char* no_menu_path = "/";
// Tray hosts own a name that begins with one of these; their going shows only there with some
// watchers, which tell nobody.
constexpr std::array<std::string_view, 2> host_name_prefixes = {"org.kde.StatusNotifierHost-",
                                                                "org.freedesktop.StatusNotifierHost-"};
// How long a close waits for the watcher to confirm a host before the window is minimized.
constexpr std::chrono::milliseconds confirm_bound{500};
// A registration that a watcher refuses for a moment (one restarted a moment ago, whose object
// is not exported yet) is sent again after each of these delays in turn, about 3 s in all.
constexpr std::array<std::chrono::milliseconds, 5> registration_retry_delays = {
    std::chrono::milliseconds(100), std::chrono::milliseconds(200), std::chrono::milliseconds(400),
    std::chrono::milliseconds(800), std::chrono::milliseconds(1600)};

constexpr const char* item_xml =
    "<node>"
    " <interface name='org.kde.StatusNotifierItem'>"
    "  <property name='Category' type='s' access='read'/>"
    "  <property name='Id' type='s' access='read'/>"
    "  <property name='Title' type='s' access='read'/>"
    "  <property name='Status' type='s' access='read'/>"
    "  <property name='WindowId' type='i' access='read'/>"
    "  <property name='IconName' type='s' access='read'/>"
    "  <property name='IconPixmap' type='a(iiay)' access='read'/>"
    "  <property name='ToolTip' type='(sa(iiay)ss)' access='read'/>"
    "  <property name='ItemIsMenu' type='b' access='read'/>"
    "  <property name='Menu' type='o' access='read'/>"
    "  <method name='ContextMenu'><arg name='x' type='i'/><arg name='y' type='i'/></method>"
    "  <method name='Activate'><arg name='x' type='i'/><arg name='y' type='i'/></method>"
    "  <method name='SecondaryActivate'><arg name='x' type='i'/><arg name='y' type='i'/></method>"
    "  <method name='Scroll'><arg name='delta' type='i'/><arg name='orientation' type='s'/></method>"
    " </interface>"
    " <interface name='com.canonical.dbusmenu'/>"
    "</node>";

// Parsed once; lives as long as the process.
GDBusNodeInfo* node_info() {
    static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(item_xml, nullptr);
    return info;
}

GDBusInterfaceInfo* interface_info(const char* name) {
    return g_dbus_node_info_lookup_interface(node_info(), name);
}

void warn(const std::string& message) {
    commands::log_record(log_target, commands::LogLevel::warn, message);
}

VariantPtr pixmap_variant(const std::optional<app::RgbaImage>& icon) {
    const app::RgbaImage image = icon ? *icon : fallback_tray_image();
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
    if (auto argb = argb32_network_order(image)) {
        GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb->data(), argb->size(), 1);
        g_variant_builder_add(&builder, "(ii@ay)", static_cast<gint32>(image.width),
                              static_cast<gint32>(image.height), bytes);
    }
    return VariantPtr::sink(g_variant_builder_end(&builder));
}

}  // namespace

namespace detail {

struct MenuEntry {
    TrayState* state = nullptr;
    std::string id;
    GObjectPtr<DbusmenuMenuitem> item;
    gulong handler = 0;
};

struct TrayState {
    TrayCallbacks callbacks;
    std::string title;
    std::string tooltip;
    VariantPtr pixmap;
    bool has_menu = false;

    GObjectPtr<GDBusConnection> connection;
    GObjectPtr<GCancellable> cancellable = GObjectPtr<GCancellable>::adopt(g_cancellable_new());
    guint item_registration = 0;
    GObjectPtr<DbusmenuServer> menu_server;
    std::vector<std::unique_ptr<MenuEntry>> menu_entries;
    guint watcher_watch = 0;
    // NameOwnerChanged of the names that tray hosts own, for the tray's whole life.
    std::vector<guint> host_name_signals;
    // The timer that sends the latest registration again after a transient refusal.
    guint retry_source = 0;

    // What the watcher now on the bus says of tray hosts, and whether it took the icon. Its
    // signals and property changes count from the moment they arrive; a property read that was
    // sent before one of them is older news and is dropped (`news` counts them). Only the
    // answer to the latest registration counts (`registrations` counts them).
    std::vector<guint> watcher_signals;
    std::string watcher_owner;
    bool host_registered = false;
    bool item_taken = false;
    unsigned news = 0;
    unsigned registrations = 0;

    bool hosted() const { return host_registered && item_taken; }

    // Applies `change` and tells of the outcome when it differs from before.
    template <typename Change>
    void update(Change change) {
        const bool before = hosted();
        change();
        if (hosted() != before && callbacks.on_hosted) {
            // A copy, since the callback may end the tray.
            auto on_hosted = callbacks.on_hosted;
            on_hosted(hosted());
        }
    }

    void set_host_registered(bool now) {
        ++news;
        update([&] { host_registered = now; });
    }

    void forget_watcher() {
        for (const guint id : watcher_signals) {
            g_dbus_connection_signal_unsubscribe(connection.get(), id);
        }
        watcher_signals.clear();
        watcher_owner.clear();
    }

    void stop_retry() {
        if (retry_source != 0) {
            g_source_remove(std::exchange(retry_source, 0));
        }
    }

    ~TrayState() {
        g_cancellable_cancel(cancellable.get());
        stop_retry();
        for (const guint id : host_name_signals) {
            g_dbus_connection_signal_unsubscribe(connection.get(), id);
        }
        forget_watcher();
        if (watcher_watch != 0) {
            g_bus_unwatch_name(watcher_watch);
        }
        for (auto& entry : menu_entries) {
            g_signal_handler_disconnect(entry->item.get(), entry->handler);
        }
        menu_entries.clear();
        menu_server.reset();
        if (item_registration != 0) {
            g_dbus_connection_unregister_object(connection.get(), item_registration);
        }
    }
};

}  // namespace detail

namespace {

using detail::MenuEntry;
using detail::TrayState;

void on_item_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                    GVariant*, GDBusMethodInvocation* invocation, gpointer user_data) {
    auto* state = static_cast<TrayState*>(user_data);
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // Only the primary click acts; the host opens the menu itself on a secondary click.
    if (g_strcmp0(method, "Activate") == 0 && state->callbacks.on_activate) {
        // A copy, since the callback may end the tray.
        auto on_activate = state->callbacks.on_activate;
        on_activate();
    }
}

GVariant* on_item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                           GError** error, gpointer user_data) {
    auto* state = static_cast<TrayState*>(user_data);
    const std::string_view property(name);
    if (property == "Category") {
        return g_variant_new_string("ApplicationStatus");
    }
    if (property == "Id") {
        return g_variant_new_string(std::string(config::app_identifier).c_str());
    }
    if (property == "Title") {
        return g_variant_new_string(state->title.c_str());
    }
    if (property == "Status") {
        return g_variant_new_string("Active");
    }
    if (property == "WindowId") {
        return g_variant_new_int32(0);
    }
    if (property == "IconName") {
        return g_variant_new_string("");
    }
    if (property == "IconPixmap") {
        return g_variant_ref(state->pixmap.get());
    }
    if (property == "ToolTip") {
        return g_variant_new("(s@a(iiay)ss)", "", g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
                             state->tooltip.c_str(), "");
    }
    if (property == "ItemIsMenu") {
        // False, so that hosts send Activate for a primary click instead of opening the menu.
        return g_variant_new_boolean(FALSE);
    }
    if (property == "Menu") {
        return g_variant_new_object_path(state->has_menu ? std::string(tray_menu_path).c_str()
                                                         : no_menu_path);
    }
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return nullptr;
}

const GDBusInterfaceVTable item_vtable = {on_item_method, on_item_property, nullptr, {}};

void on_menu_item_activated(DbusmenuMenuitem*, guint, gpointer user_data) {
    auto* entry = static_cast<MenuEntry*>(user_data);
    if (entry->state->callbacks.on_menu) {
        // Copies, since the callback may end the tray.
        auto on_menu = entry->state->callbacks.on_menu;
        const std::string id = entry->id;
        on_menu(id);
    }
}

constexpr const char* host_property = "IsStatusNotifierHostRegistered";

// A call to the watcher, with the count (`news` or `registrations`) its answer must still match
// to count.
struct WatcherCall {
    TrayState* state = nullptr;
    unsigned serial = 0;
    // A property read: whether a host that it is the first to tell of registers the icon.
    bool register_on_news = false;
    // A registration: how many times it has been sent again.
    std::size_t retries = 0;
};

// The property's value in the answer to its read; none when the watcher could not say.
std::optional<bool> host_value(GVariant* reply) {
    if (reply == nullptr) {
        return std::nullopt;
    }
    g_autoptr(GVariant) value = nullptr;
    g_variant_get(reply, "(v)", &value);
    if (!g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) {
        return std::nullopt;
    }
    return g_variant_get_boolean(value) != FALSE;
}

void call_host_property(TrayState& state, std::chrono::milliseconds bound, GAsyncReadyCallback on_answer,
                        gpointer call) {
    g_dbus_connection_call(
        state.connection.get(), state.watcher_owner.c_str(), watcher_path, "org.freedesktop.DBus.Properties",
        "Get", g_variant_new("(ss)", watcher_name, host_property), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, bound.count() > 0 ? static_cast<gint>(bound.count()) : -1,
        state.cancellable.get(), on_answer, call);
}

void register_item(TrayState& state);

// A watcher that cannot say counts as one without a host: the window is then minimized
// rather than hidden, which loses nothing.
void on_host_property(GObject* source, GAsyncResult* result, gpointer user_data) {
    std::unique_ptr<WatcherCall> query(static_cast<WatcherCall*>(user_data));
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply == nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        return;  // the tray is gone
    }
    TrayState& state = *query->state;
    if (query->serial != state.news) {
        return;
    }
    const bool registered = host_value(reply).value_or(false);
    // Registered before the state changes, since the callback that tells of it may end the tray.
    if (registered && !state.host_registered && query->register_on_news) {
        register_item(state);
    }
    state.set_host_registered(registered);
}

// A new read makes every earlier one older news. With `register_on_news`, an answer that is the
// first to tell of a host registers the icon again.
void read_host_property(TrayState& state, bool register_on_news) {
    ++state.news;
    auto query = std::make_unique<WatcherCall>(WatcherCall{&state, state.news, register_on_news, 0});
    call_host_property(state, std::chrono::milliseconds(0), on_host_property, query.release());
}

// A close's question whether a host still shows the icon, with the news count when it was asked.
struct Confirmation {
    TrayState* state = nullptr;
    unsigned news = 0;
    std::function<void(bool)> done;
};

// A host counts only when this answer says so and nothing that came since says otherwise; an
// error or no answer within the bound counts as none. The answer is news as well, unless newer
// news came first.
void on_confirmed(GObject* source, GAsyncResult* result, gpointer user_data) {
    std::unique_ptr<Confirmation> confirmation(static_cast<Confirmation*>(user_data));
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply == nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        return;  // the tray is gone
    }
    TrayState& state = *confirmation->state;
    const auto registered = host_value(reply);
    const bool latest = confirmation->news == state.news;
    const bool hosted = registered.value_or(false) && (latest ? state.item_taken : state.hosted());
    auto done = std::move(confirmation->done);
    if (registered && latest) {
        // The callback that tells of a change may end the tray.
        state.set_host_registered(*registered);
    }
    done(hosted);
}

// Refusals that a watcher gives while it is not ready yet (its object not exported: a watcher
// restarted a moment ago) or while it is too busy to answer. One whose name has lost its owner
// is not among them: its vanishing voids the registration, and the next watcher gets one anew.
bool transient_refusal(const GError* error) {
    return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) ||
           g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
}

void send_registration(TrayState& state, std::size_t retries);

gboolean on_retry_due(gpointer user_data) {
    auto* retry = static_cast<WatcherCall*>(user_data);
    TrayState& state = *retry->state;
    state.retry_source = 0;
    if (retry->serial == state.registrations) {
        send_registration(state, retry->retries);
    }
    return G_SOURCE_REMOVE;
}

// A watcher that refuses the icon shows it nowhere, whatever it says of hosts. A transient
// refusal is tried again a few times before it counts.
void on_registered(GObject* source, GAsyncResult* result, gpointer user_data) {
    std::unique_ptr<WatcherCall> registration(static_cast<WatcherCall*>(user_data));
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply == nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        return;  // the tray is gone
    }
    TrayState& state = *registration->state;
    if (registration->serial != state.registrations) {
        return;
    }
    if (reply == nullptr && transient_refusal(error) &&
        registration->retries < registration_retry_delays.size()) {
        const auto delay = registration_retry_delays[registration->retries];
        ++registration->retries;
        state.retry_source = g_timeout_add_full(
            G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), on_retry_due, registration.release(),
            [](gpointer call) { delete static_cast<WatcherCall*>(call); });
        return;
    }
    if (reply == nullptr) {
        warn(std::string("the tray host did not take the tray icon: ") + error->message);
    }
    state.update([&] { state.item_taken = reply != nullptr; });
}

void send_registration(TrayState& state, std::size_t retries) {
    auto registration =
        std::make_unique<WatcherCall>(WatcherCall{&state, state.registrations, false, retries});
    g_dbus_connection_call(state.connection.get(), state.watcher_owner.c_str(), watcher_path, watcher_name,
                           "RegisterStatusNotifierItem",
                           g_variant_new("(s)", g_dbus_connection_get_unique_name(state.connection.get())),
                           nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, state.cancellable.get(),
                           on_registered, registration.release());
}

// Until the answer comes the icon counts as taken when it was before; a new registration makes
// the answers to every earlier one void, and ends the retries of the one before.
void register_item(TrayState& state) {
    ++state.registrations;
    state.stop_retry();
    send_registration(state, 0);
}

// A host that registers may come with a watcher that has forgotten its items, or after the icon
// was refused: the icon registers again. First, since the callback that tells of the host may
// end the tray.
void on_host_registered(TrayState& state) {
    register_item(state);
    state.set_host_registered(true);
}

void on_watcher_signal(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                       const gchar* member, GVariant* parameters, gpointer user_data) {
    auto* state = static_cast<TrayState*>(user_data);
    if (g_strcmp0(interface, watcher_name) == 0) {
        if (g_strcmp0(member, "StatusNotifierHostRegistered") == 0) {
            on_host_registered(*state);
        } else if (g_strcmp0(member, "StatusNotifierHostUnregistered") == 0) {
            // Another host may still be registered: ask again.
            read_host_property(*state, true);
        }
        return;
    }
    if (g_strcmp0(member, "PropertiesChanged") != 0 ||
        !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) {
        return;
    }
    const gchar* changed_interface = nullptr;
    g_autoptr(GVariant) changed = nullptr;
    g_autofree const gchar** invalidated = nullptr;
    g_variant_get(parameters, "(&s@a{sv}^a&s)", &changed_interface, &changed, &invalidated);
    if (g_strcmp0(changed_interface, watcher_name) != 0) {
        return;
    }
    gboolean hosted = FALSE;
    if (!g_variant_lookup(changed, host_property, "b", &hosted)) {
        if (g_strv_contains(invalidated, host_property)) {
            read_host_property(*state, true);
        }
    } else if (hosted != FALSE && !state->host_registered) {
        // Only news registers again: a change that repeats "hosted" is none.
        on_host_registered(*state);
    } else {
        state->set_host_registered(hosted != FALSE);
    }
}

// A tray host that comes or goes: the watcher may not tell of it (one of its own process does
// not see a host die), so it is asked.
void on_host_name_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                          GVariant* parameters, gpointer user_data) {
    auto* state = static_cast<TrayState*>(user_data);
    if (state->watcher_owner.empty() || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) {
        return;
    }
    const gchar* name = nullptr;
    g_variant_get(parameters, "(&s&s&s)", &name, nullptr, nullptr);
    const std::string_view changed(name);
    if (std::any_of(host_name_prefixes.begin(), host_name_prefixes.end(),
                    [&](std::string_view prefix) { return changed.starts_with(prefix); })) {
        read_host_property(*state, true);
    }
}

// NameOwnerChanged of every name in the namespaces of the hosts' names; the prefix is checked
// on arrival.
void watch_host_names(TrayState& state) {
    for (const char* space : {"org.kde", "org.freedesktop"}) {
        state.host_name_signals.push_back(g_dbus_connection_signal_subscribe(
            state.connection.get(), "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
            "/org/freedesktop/DBus", space, G_DBUS_SIGNAL_FLAGS_MATCH_ARG0_NAMESPACE, on_host_name_changed,
            &state, nullptr));
    }
}

// Runs for the watcher present at start and again for every one that appears later. Its
// signals are matched by its unique name, which a later owner of the name does not share.
void on_watcher_appeared(GDBusConnection* connection, const gchar*, const gchar* owner, gpointer user_data) {
    auto* state = static_cast<TrayState*>(user_data);
    state->forget_watcher();
    state->watcher_owner = owner;
    // Subscribed before the property is read, so that no change falls between the two.
    for (const char* interface : {watcher_name, "org.freedesktop.DBus.Properties"}) {
        state->watcher_signals.push_back(
            g_dbus_connection_signal_subscribe(connection, owner, interface, nullptr, watcher_path, nullptr,
                                               G_DBUS_SIGNAL_FLAGS_NONE, on_watcher_signal, state, nullptr));
    }
    // The registration goes with the read: a host that the read tells of needs no second one.
    read_host_property(*state, false);
    register_item(*state);
}

// Whatever the watcher that left still owes us is void.
void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer user_data) {
    auto* state = static_cast<TrayState*>(user_data);
    state->forget_watcher();
    state->stop_retry();
    ++state->news;
    ++state->registrations;
    state->update([&] {
        state->host_registered = false;
        state->item_taken = false;
    });
}

Status export_item(TrayState& state) {
    g_autoptr(GError) error = nullptr;
    state.item_registration = g_dbus_connection_register_object(
        state.connection.get(), std::string(tray_item_path).c_str(), interface_info(item_interface),
        &item_vtable, &state, nullptr, &error);
    if (state.item_registration == 0) {
        return fail(std::string("cannot export the tray icon on the session bus: ") + error->message);
    }
    return {};
}

// The menu server exports itself once its own look-up of the bus completes and only warns when
// that fails; the one way it can fail on a working connection is a path that is already taken,
// so that is checked here, where the failure can still be returned.
Status check_menu_path_free(GDBusConnection* connection) {
    g_autoptr(GError) error = nullptr;
    static const GDBusInterfaceVTable no_calls = {nullptr, nullptr, nullptr, {}};
    const guint probe = g_dbus_connection_register_object(connection, std::string(tray_menu_path).c_str(),
                                                          interface_info(menu_interface), &no_calls, nullptr,
                                                          nullptr, &error);
    if (probe == 0) {
        return fail(std::string("cannot export the tray menu on the session bus: ") + error->message);
    }
    g_dbus_connection_unregister_object(connection, probe);
    return {};
}

Status export_menu(TrayState& state, const std::vector<TrayMenuItem>& items) {
    if (auto checked = check_menu_path_free(state.connection.get()); !checked) {
        return checked;
    }
    state.menu_server =
        GObjectPtr<DbusmenuServer>::adopt(dbusmenu_server_new(std::string(tray_menu_path).c_str()));
    DbusmenuMenuitem* root = dbusmenu_menuitem_new_with_id(0);
    gint next_id = 1;
    for (const auto& item : items) {
        auto entry = std::make_unique<MenuEntry>();
        entry->state = &state;
        entry->id = item.id;
        entry->item = GObjectPtr<DbusmenuMenuitem>::adopt(dbusmenu_menuitem_new_with_id(next_id++));
        dbusmenu_menuitem_property_set(entry->item.get(), DBUSMENU_MENUITEM_PROP_LABEL, item.label.c_str());
        dbusmenu_menuitem_child_append(root, entry->item.get());
        entry->handler = g_signal_connect(entry->item.get(), DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                                          G_CALLBACK(on_menu_item_activated), entry.get());
        state.menu_entries.push_back(std::move(entry));
    }
    // The server takes over the reference to the root.
    dbusmenu_server_set_root(state.menu_server.get(), root);
    return {};
}

}  // namespace

Result<std::unique_ptr<Tray>> Tray::create(TraySpec spec, TrayCallbacks callbacks) {
    auto state = std::make_unique<TrayState>();
    state->callbacks = std::move(callbacks);
    state->title = std::move(spec.title);
    state->tooltip = std::move(spec.tooltip);
    state->pixmap = pixmap_variant(spec.icon);
    state->has_menu = !spec.menu.empty();

    g_autoptr(GError) error = nullptr;
    state->connection =
        GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    if (!state->connection) {
        warn(std::string("no session bus, so no tray icon: ") + error->message);
        return std::unique_ptr<Tray>(new Tray(std::move(state)));
    }
    if (auto exported = export_item(*state); !exported) {
        return fail(exported.error());
    }
    if (state->has_menu) {
        if (auto exported = export_menu(*state, spec.menu); !exported) {
            return fail(exported.error());
        }
    }
    watch_host_names(*state);
    state->watcher_watch =
        g_bus_watch_name_on_connection(state->connection.get(), watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                       on_watcher_appeared, on_watcher_vanished, state.get(), nullptr);
    return std::unique_ptr<Tray>(new Tray(std::move(state)));
}

Tray::Tray(std::unique_ptr<detail::TrayState> state) : m_state(std::move(state)) {}

Tray::~Tray() = default;

bool Tray::exported() const {
    return m_state->item_registration != 0;
}

bool Tray::hosted() const {
    return m_state->hosted();
}

void Tray::confirm_hosted(std::function<void(bool hosted)> done) {
    TrayState& state = *m_state;
    if (!state.hosted()) {
        done(false);
        return;
    }
    auto confirmation = std::make_unique<Confirmation>(Confirmation{&state, state.news, std::move(done)});
    call_host_property(state, confirm_bound, on_confirmed, confirmation.release());
}

}  // namespace tavrune::shell
