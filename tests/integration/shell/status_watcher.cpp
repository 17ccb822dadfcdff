/*
 * Stands in for a tray's status notifier watcher on a test bus and lets a test act as a host.
 * StatusWatcher exports the watcher object on a GMainContext of its own, served by a dedicated
 * thread, and then owns the watcher name. Registrations, the host flag and the refusal settings
 * are shared under one mutex. One condition variable wakes waiters whenever a registration is
 * recorded or held property reads are released. A message filter counts registration calls as they
 * arrive. NameOwner only holds a bus name on a separate connection, and BusReply owns the GVariant
 * returned by a call.
 */
#include "status_watcher.h"

#include <stdexcept>

namespace tavrune::test {

namespace {

constexpr const char* watcher_xml =
    "<node><interface name='org.kde.StatusNotifierWatcher'>"
    " <method name='RegisterStatusNotifierItem'><arg name='service' type='s' direction='in'/></method>"
    " <method name='RegisterStatusNotifierHost'><arg name='service' type='s' direction='in'/></method>"
    " <property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    " <signal name='StatusNotifierHostRegistered'/>"
    " <signal name='StatusNotifierHostUnregistered'/>"
    "</interface></node>";

}  // namespace

namespace {

GDBusConnection* connect_to(const std::string& address) {
    g_autoptr(GError) error = nullptr;
    // Authenticating as a client and acting as a message-bus connection gives the connection a
    // unique name, so it can own names and be the sender of registrations.
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (connection == nullptr) {
        throw std::runtime_error(std::string("cannot connect to the bus: ") + error->message);
    }
    // The test process keeps running if the bus closes, as it does when a test's private bus goes
    // away.
    g_dbus_connection_set_exit_on_close(connection, FALSE);
    return connection;
}

// Owns `name` on `connection`, without queueing behind another owner.
void request_name(GDBusConnection* connection, const std::string& name) {
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", name.c_str(), 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        &error);
    if (reply == nullptr) {
        throw std::runtime_error("cannot own " + name + ": " + error->message);
    }
    guint32 result = 0;
    // The reply carries one unsigned code, and only the primary-owner code counts as success.
    g_variant_get(reply, "(u)", &result);
    if (result != 1) {  // DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER
        throw std::runtime_error(name + " is owned already");
    }
}

}  // namespace

NameOwner::NameOwner(const std::string& address, const std::string& name)
    : m_connection(connect_to(address)) {
    // A constructor that throws never runs the destructor, so the connection is released here
    // before the exception propagates.
    try {
        request_name(m_connection, name);
    } catch (...) {
        g_object_unref(m_connection);
        throw;
    }
}

NameOwner::~NameOwner() {
    // Closing the connection drops the name on the bus before the last reference goes.
    g_dbus_connection_close_sync(m_connection, nullptr, nullptr);
    g_object_unref(m_connection);
}

BusReply::BusReply(BusReply&& other) noexcept : value(other.value), error(std::move(other.error)) {
    // The source gives up its pointer, so only one of the two objects unrefs the variant.
    other.value = nullptr;
}

BusReply::~BusReply() {
    if (value != nullptr) {
        g_variant_unref(value);
    }
}

StatusWatcher::StatusWatcher(const std::string& address, bool hosted) : m_hosted(hosted) {
    g_autoptr(GError) error = nullptr;
    m_connection = connect_to(address);
    // The filter is added before the object and the name exist, so `m_arrived` also counts
    // registrations that are sent early.
    m_filter = g_dbus_connection_add_filter(m_connection, on_incoming, this, nullptr);

    // The watcher's calls are served on a loop of its own, so the test thread may block in calls.
    m_context = g_main_context_new();
    m_loop = g_main_loop_new(m_context, FALSE);
    // The node info and the vtable are built once and shared by every StatusWatcher in the
    // process; only the first interface of the XML, the watcher's, is exported.
    static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(watcher_xml, nullptr);
    static const GDBusInterfaceVTable vtable = {on_method, on_property, nullptr, {}};
    // GDBus dispatches calls for a registered object on the thread-default context that is current
    // when it is registered, so this makes `m_context`, and not the test thread, serve on_method
    // and on_property.
    g_main_context_push_thread_default(m_context);
    m_registration = g_dbus_connection_register_object(m_connection, "/StatusNotifierWatcher",
                                                       info->interfaces[0], &vtable, this, nullptr, &error);
    g_main_context_pop_thread_default(m_context);
    if (m_registration == 0) {
        throw std::runtime_error(std::string("cannot export the watcher: ") + error->message);
    }

    // The name last, so that whoever sees it appear finds the watcher ready.
    request_name(m_connection, "org.kde.StatusNotifierWatcher");
    // Calls that came in meanwhile wait on the context until the loop runs.
    m_loop_thread = std::thread([this] {
        // The loop thread makes `m_context` its default too, so sources attached to it while it
        // runs stay on this thread.
        g_main_context_push_thread_default(m_context);
        g_main_loop_run(m_loop);
        g_main_context_pop_thread_default(m_context);
    });
}

StatusWatcher::~StatusWatcher() {
    // A property read held on the loop thread would keep the loop from quitting, so it is released
    // before anything else.
    hold_property_reads(false);
    g_dbus_connection_remove_filter(m_connection, m_filter);
    g_dbus_connection_unregister_object(m_connection, m_registration);
    // Closing comes before quitting the loop so that the name vanishes while the loop can still
    // run what the close leaves on it.
    g_dbus_connection_close_sync(m_connection, nullptr, nullptr);
    g_main_loop_quit(m_loop);
    // Unreffing happens only after the join, so the loop thread never touches a freed connection.
    m_loop_thread.join();
    g_object_unref(m_connection);
    // Sources the connection left on the watcher's context go with it.
    g_main_loop_unref(m_loop);
    g_main_context_unref(m_context);
}

void StatusWatcher::on_method(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                              const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                              gpointer user_data) {
    auto* self = static_cast<StatusWatcher*>(user_data);
    // Any other method, RegisterStatusNotifierHost included, gets an empty reply at the end.
    if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
        const gchar* service = nullptr;
        g_variant_get(parameters, "(&s)", &service);
        std::lock_guard lock(self->m_mutex);
        // The registration is recorded before any refusal, so `wait_registration` also sees
        // refused ones.
        self->m_registrations.push_back({sender, service});
        self->m_changed.notify_all();
        // Counted refusals come before a standing one: after `refuse_next(3, e)`, registrations 1
        // to 3 get `e`, and the fourth reaches the `m_refusing` check.
        if (self->m_refuse_next > 0) {
            --self->m_refuse_next;
            g_dbus_method_invocation_return_dbus_error(invocation, self->m_refusal_error.c_str(),
                                                       "the watcher is not ready");
            return;
        }
        if (self->m_refusing) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                       "the watcher refuses items");
            return;
        }
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* StatusWatcher::on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                     const gchar* name, GError** error, gpointer user_data) {
    auto* self = static_cast<StatusWatcher*>(user_data);
    if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) {
        std::unique_lock lock(self->m_mutex);
        // While reads are held this blocks the loop thread, so no other call on the watcher is
        // served until `hold_property_reads(false)`.
        self->m_changed.wait(lock, [&] { return !self->m_reads_held; });
        return g_variant_new_boolean(self->m_hosted ? TRUE : FALSE);
    }
    // Only IsStatusNotifierHostRegistered is readable; any other name is an unknown property.
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return nullptr;
}

void StatusWatcher::set_hosted(bool hosted, HostNews news) {
    {
        std::lock_guard lock(m_mutex);
        // The value is stored before the news goes out, so a host that reads the property on
        // hearing the news gets the new value.
        m_hosted = hosted;
    }
    constexpr const char* interface = "org.kde.StatusNotifierWatcher";
    GVariant* parameters = nullptr;
    // By default the news is PropertiesChanged on the standard properties interface; only the
    // signal case changes the interface and member.
    const char* signal_interface = "org.freedesktop.DBus.Properties";
    const char* member = "PropertiesChanged";
    switch (news) {
        case HostNews::signal:
            signal_interface = interface;
            // These signals carry no arguments, so `parameters` stays null.
            member = hosted ? "StatusNotifierHostRegistered" : "StatusNotifierHostUnregistered";
            break;
        case HostNews::changed_property: {
            GVariantBuilder changed;
            g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
            g_variant_builder_add(&changed, "{sv}", "IsStatusNotifierHostRegistered",
                                  g_variant_new_boolean(hosted ? TRUE : FALSE));
            // One changed entry and an empty invalidated list.
            parameters = g_variant_new("(sa{sv}@as)", interface, &changed, g_variant_new_strv(nullptr, 0));
            break;
        }
        case HostNews::untold:
            // Untold still changes what later property reads answer, as the value is stored before
            // this return.
            return;
        case HostNews::invalidated_property: {
            const gchar* names[] = {"IsStatusNotifierHostRegistered", nullptr};
            // An empty changed dictionary and the property's name in the invalidated list, so a
            // host has to read it again.
            parameters = g_variant_new("(s@a{sv}@as)", interface,
                                       g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0),
                                       g_variant_new_strv(names, -1));
            break;
        }
    }
    g_autoptr(GError) error = nullptr;
    // A null destination sends the signal to every listener on the bus.
    if (!g_dbus_connection_emit_signal(m_connection, nullptr, "/StatusNotifierWatcher", signal_interface,
                                       member, parameters, &error)) {
        throw std::runtime_error(std::string("cannot tell of the host: ") + error->message);
    }
}

void StatusWatcher::set_refusing(bool refusing) {
    std::lock_guard lock(m_mutex);
    m_refusing = refusing;
}

void StatusWatcher::refuse_next(std::size_t count, const std::string& error_name) {
    std::lock_guard lock(m_mutex);
    // Replaces any count left from an earlier call rather than adding to it.
    m_refuse_next = count;
    m_refusal_error = error_name;
}

void StatusWatcher::hold_property_reads(bool held) {
    std::lock_guard lock(m_mutex);
    m_reads_held = held;
    m_changed.notify_all();
}

// Runs on the connection's own thread for every message in the order of arrival, before any
// later reply completes its call.
GDBusMessage* StatusWatcher::on_incoming(GDBusConnection*, GDBusMessage* message, gboolean incoming,
                                         gpointer user_data) {
    auto* self = static_cast<StatusWatcher*>(user_data);
    // Only incoming method calls named RegisterStatusNotifierItem count; everything else passes
    // unchanged.
    if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL &&
        g_strcmp0(g_dbus_message_get_member(message), "RegisterStatusNotifierItem") == 0) {
        std::lock_guard lock(self->m_mutex);
        // This counter grows as messages reach the connection, unlike `m_registrations`, which
        // grows only once the loop thread serves the call.
        ++self->m_arrived;
    }
    return message;
}

std::size_t StatusWatcher::registrations() {
    std::lock_guard lock(m_mutex);
    // This reports arrivals counted by the filter, refused registrations included.
    return m_arrived;
}

std::optional<ItemRegistration> StatusWatcher::wait_registration(std::size_t count,
                                                                 std::chrono::milliseconds deadline) {
    std::unique_lock lock(m_mutex);
    // `count` starts at 1; a registration that has already arrived returns at once without
    // waiting.
    if (!m_changed.wait_for(lock, deadline, [&] { return m_registrations.size() >= count; })) {
        return std::nullopt;
    }
    // Returns a copy, so later registrations do not change it.
    return m_registrations[count - 1];
}

BusReply StatusWatcher::call(const std::string& destination, const std::string& path,
                             const std::string& interface, const std::string& method, GVariant* parameters) {
    g_autoptr(GError) error = nullptr;
    BusReply reply;
    // No reply type is given, so any reply is accepted; NO_AUTO_START makes a call to an absent
    // name fail instead of having the bus start a service for it, and the answer is awaited for at
    // most 10000 ms.
    reply.value = g_dbus_connection_call_sync(m_connection, destination.c_str(), path.c_str(),
                                              interface.c_str(), method.c_str(), parameters, nullptr,
                                              G_DBUS_CALL_FLAGS_NO_AUTO_START, 10000, nullptr, &error);
    if (reply.value == nullptr) {
        // No error at all: GLib refused the arguments (an empty destination, say).
        reply.error = error != nullptr ? error->message : "the call could not be made";
    }
    return reply;
}

BusReply StatusWatcher::item_property(const std::string& service, const std::string& name) {
    BusReply reply = call(service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                          g_variant_new("(ss)", "org.kde.StatusNotifierItem", name.c_str()));
    if (reply) {
        GVariant* inner = nullptr;
        // Get answers with the value in a variant; the inner value replaces the outer one, which
        // is released, so the reply still owns exactly one reference.
        g_variant_get(reply.value, "(v)", &inner);
        g_variant_unref(reply.value);
        reply.value = inner;
    }
    return reply;
}

}  // namespace tavrune::test
