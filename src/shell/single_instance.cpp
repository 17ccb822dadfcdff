/*
 * Keeps one instance per session through the session bus. acquire exports a HandOver method at a
 * path derived from the application identifier, then asks the bus for that identifier as a name
 * without queueing. The owner becomes primary. Any other start unexports its method, calls
 * HandOver on the owner with its arguments and current folder, and reports secondary.
 * InstanceState holds the connection, the registration and whether the name is owned. Its release
 * undoes both once, and does nothing when the destructor runs it again.
 */
#include "shell/single_instance.h"

#include <gio/gio.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "commands/log_output.h"
#include "config/app_identity.h"
#include "shell/ref_ptr.h"
#include "text/utf8.h"

namespace tavrune::shell {

namespace {

constexpr const char* log_target = "tavrune_shell";

// Replies of the bus to RequestName.
constexpr guint32 primary_owner = 1;
// These are the bus's protocol values. RequestName answers 4 when the caller already owns the
// name, and the request flag 4 asks the bus to refuse the caller rather than queue it.
constexpr guint32 already_owner = 4;
constexpr guint32 do_not_queue = 4;

std::string bus_name() {
    return std::string(config::app_identifier);
}

std::string hand_over_interface() {
    return bus_name() + ".SingleInstance";
}

// Each dot of the identifier becomes a slash, so org.example.App is served at /org/example/App.
std::string hand_over_path() {
    std::string path = "/" + bus_name();
    for (char& c : path) {
        if (c == '.') {
            c = '/';
        }
    }
    return path;
}

// The introspection data is parsed once and kept for the life of the process. Its single interface
// declares HandOver, which takes a string array and a string.
GDBusInterfaceInfo* hand_over_info() {
    static GDBusNodeInfo* info = [] {
        const std::string xml = "<node><interface name='" + hand_over_interface() +
                                "'><method name='HandOver'>"
                                "<arg name='args' type='as' direction='in'/>"
                                "<arg name='cwd' type='s' direction='in'/>"
                                "</method></interface></node>";
        return g_dbus_node_info_new_for_xml(xml.c_str(), nullptr);
    }();
    return info->interfaces[0];
}

void warn(const std::string& message) {
    commands::log_record(log_target, commands::LogLevel::warn, message);
}

int timeout_ms(std::chrono::milliseconds timeout) {
    return static_cast<int>(timeout.count());
}

}  // namespace

namespace detail {

// Lives on the heap for the whole life of its SingleInstance, so the pointer handed to the bus as
// user data stays valid while the object is exported, even as the owning unique_ptr moves.
struct InstanceState {
    InstanceRole role = InstanceRole::primary;
    SecondInstanceHandler on_second_instance;
    GObjectPtr<GDBusConnection> connection;
    guint registration = 0;
    bool owns_name = false;

    ~InstanceState() { release(); }

    // Clearing owns_name before the call means a second release, the destructor's included, sends
    // nothing. A failed ReleaseName is only logged.
    void release() {
        if (registration != 0) {
            g_dbus_connection_unregister_object(connection.get(), registration);
            registration = 0;
        }
        if (!owns_name) {
            return;
        }
        owns_name = false;
        g_autoptr(GError) error = nullptr;
        g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
            connection.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "ReleaseName", g_variant_new("(s)", bus_name().c_str()), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, timeout_ms(name_request_timeout), nullptr, &error);
        if (reply == nullptr) {
            warn("cannot release " + bus_name() + " on the session bus: " + error->message);
        }
    }
};

}  // namespace detail

namespace {

using detail::InstanceState;

// Runs on the primary's main loop for each later start. The arguments and the folder are copied
// out of the borrowed parameters before the reply is sent and before the handler runs.
void on_hand_over(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                  GVariant* parameters, GDBusMethodInvocation* invocation, gpointer user_data) {
    auto* state = static_cast<InstanceState*>(user_data);
    g_autoptr(GVariantIter) iter = nullptr;
    const gchar* cwd = nullptr;
    g_variant_get(parameters, "(as&s)", &iter, &cwd);
    std::vector<std::string> args;
    const gchar* arg = nullptr;
    while (g_variant_iter_next(iter, "&s", &arg)) {
        args.emplace_back(arg);
    }
    std::string folder(cwd);
    // The later start may end as soon as it has the answer.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (state->on_second_instance) {
        // The handler is called through a copy, so it stays alive even if the call replaces or
        // clears the state's handler.
        auto on_second_instance = state->on_second_instance;
        on_second_instance(std::move(args), std::move(folder));
    }
}

// Only method calls are handled, since the interface has no properties.
const GDBusInterfaceVTable hand_over_vtable = {on_hand_over, nullptr, nullptr, {}};

// An unreadable current folder gives an empty text, as the second-instance callback expects.
std::string current_folder() {
    std::error_code error;
    const auto path = std::filesystem::current_path(error);
    return error ? std::string() : text::utf8_lossy(path.string());
}

void hand_over(GDBusConnection* connection, const std::vector<std::string>& args) {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE_STRING_ARRAY);
    for (const auto& arg : args) {
        // Bus strings must be UTF-8.
        g_variant_builder_add(&list, "s", text::utf8_lossy(arg).c_str());
    }
    const std::string cwd = current_folder();
    g_autoptr(GError) error = nullptr;
    // No reply type is checked, since HandOver returns nothing. NO_AUTO_START keeps the bus from
    // starting a service for the name, so the call reaches only a running owner. A failure is
    // logged, and the start still counts as secondary.
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
        connection, bus_name().c_str(), hand_over_path().c_str(), hand_over_interface().c_str(), "HandOver",
        g_variant_new("(@ass)", g_variant_builder_end(&list), cwd.c_str()), nullptr,
        G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout_ms(hand_over_timeout), nullptr, &error);
    if (reply == nullptr) {
        warn(std::string("cannot hand this start over to the running instance: ") + error->message);
    }
}

}  // namespace

platform::Result<std::unique_ptr<SingleInstance>> SingleInstance::acquire(
    const std::vector<std::string>& args, SecondInstanceHandler on_second_instance) {
    auto state = std::make_unique<InstanceState>();
    state->on_second_instance = std::move(on_second_instance);

    g_autoptr(GError) error = nullptr;
    // Without a session bus nothing is exported or claimed, so release and the destructor have
    // nothing to undo.
    state->connection =
        GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    if (!state->connection) {
        warn(std::string("no session bus, so this start is the only instance: ") + error->message);
        return std::unique_ptr<SingleInstance>(new SingleInstance(std::move(state)));
    }

    // Exported before the name is claimed, so that a start that finds the name taken can always
    // reach its owner.
    state->registration =
        g_dbus_connection_register_object(state->connection.get(), hand_over_path().c_str(), hand_over_info(),
                                          &hand_over_vtable, state.get(), nullptr, &error);
    if (state->registration == 0) {
        return platform::fail(std::string("cannot export the hand-over method on the session bus: ") +
                              error->message);
    }

    // A transport failure or timeout here also makes this start primary, though it does not own
    // the name.
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
        state->connection.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", bus_name().c_str(), do_not_queue), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, timeout_ms(name_request_timeout), nullptr, &error);
    if (reply == nullptr) {
        warn("cannot claim " + bus_name() +
             " on the session bus, so this start is the only instance: " + error->message);
        return std::unique_ptr<SingleInstance>(new SingleInstance(std::move(state)));
    }
    guint32 answer = 0;
    g_variant_get(reply, "(u)", &answer);
    // Any other answer, such as the name being taken, makes this start secondary.
    if (answer == primary_owner || answer == already_owner) {
        state->owns_name = true;
        return std::unique_ptr<SingleInstance>(new SingleInstance(std::move(state)));
    }

    state->role = InstanceRole::secondary;
    // The method is unexported before handing over, so this start never answers hand-overs itself
    // and release has nothing left to undo.
    g_dbus_connection_unregister_object(state->connection.get(), state->registration);
    state->registration = 0;
    hand_over(state->connection.get(), args);
    return std::unique_ptr<SingleInstance>(new SingleInstance(std::move(state)));
}

SingleInstance::SingleInstance(std::unique_ptr<detail::InstanceState> state) : m_state(std::move(state)) {}

SingleInstance::~SingleInstance() = default;

InstanceRole SingleInstance::role() const {
    return m_state->role;
}

void SingleInstance::release() {
    m_state->release();
}

}  // namespace tavrune::shell
