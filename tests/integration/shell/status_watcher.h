#pragma once

// The test's side of the tray: a status notifier watcher on the bus (which the tray registers
// with) and a host that reads the registered item and sends it clicks, as a desktop's tray does.

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tavrune::test {

struct ItemRegistration {
    std::string sender;   // the unique name of the connection that registered
    std::string service;  // what it registered
};

// A D-Bus answer: the reply, or the error's text.
struct BusReply {
    GVariant* value = nullptr;  // owned
    std::string error;

    BusReply() = default;
    BusReply(BusReply&& other) noexcept;
    BusReply& operator=(BusReply&&) = delete;
    ~BusReply();
    explicit operator bool() const { return value != nullptr; }
};

// A name owned on the bus by a connection of its own, as a tray host owns one; given up, with
// the connection, when this goes.
class NameOwner {
public:
    // Connects to the bus at `address` and owns `name` there; throws on failure.
    NameOwner(const std::string& address, const std::string& name);
    ~NameOwner();
    NameOwner(const NameOwner&) = delete;
    NameOwner& operator=(const NameOwner&) = delete;

private:
    GDBusConnection* m_connection = nullptr;
};

class StatusWatcher {
public:
    // Connects to the bus at `address` and owns the watcher's name there, saying from the start
    // whether a host is registered; throws on failure.
    explicit StatusWatcher(const std::string& address, bool hosted = false);
    // Leaves the bus, so the watcher's name vanishes.
    ~StatusWatcher();
    StatusWatcher(const StatusWatcher&) = delete;
    StatusWatcher& operator=(const StatusWatcher&) = delete;

    // The `count`-th registration (from 1), once it has arrived within `deadline`.
    std::optional<ItemRegistration> wait_registration(
        std::size_t count, std::chrono::milliseconds deadline = std::chrono::seconds(20));
    // How many registrations have reached the watcher's connection. A call that the watcher
    // makes and whose answer has come counts every registration sent before that answer.
    std::size_t registrations();

    // How a host's coming and going shows: the property IsStatusNotifierHostRegistered takes
    // the value, and the watcher tells of it in one of these ways.
    enum class HostNews {
        signal,                // StatusNotifierHostRegistered or StatusNotifierHostUnregistered
        changed_property,      // PropertiesChanged with the new value
        invalidated_property,  // PropertiesChanged naming the property as invalidated
        untold                 // nothing, as a watcher that does not see a host die
    };
    void set_hosted(bool hosted, HostNews news);
    // Whether registrations from now on are answered with an error; a refused one still counts
    // among the registrations.
    void set_refusing(bool refusing);
    // The next `count` registrations are answered with the D-Bus error `error_name`, as a
    // watcher restarted a moment ago answers before its object is exported.
    void refuse_next(std::size_t count, const std::string& error_name);
    // While held, reads of the watcher's properties wait unanswered.
    void hold_property_reads(bool held);

    // A call as a host makes it, waiting for the answer.
    BusReply call(const std::string& destination, const std::string& path, const std::string& interface,
                  const std::string& method, GVariant* parameters);
    // One property of the status notifier item that `service` registered.
    BusReply item_property(const std::string& service, const std::string& name);

private:
    static void on_method(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                          const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                          gpointer user_data);
    static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                 const gchar* name, GError** error, gpointer user_data);
    static GDBusMessage* on_incoming(GDBusConnection*, GDBusMessage* message, gboolean incoming,
                                     gpointer user_data);

    GMainContext* m_context = nullptr;
    GMainLoop* m_loop = nullptr;
    std::thread m_loop_thread;
    GDBusConnection* m_connection = nullptr;
    guint m_registration = 0;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<ItemRegistration> m_registrations;
    guint m_filter = 0;
    std::size_t m_arrived = 0;
    bool m_hosted = false;
    bool m_refusing = false;
    std::size_t m_refuse_next = 0;
    std::string m_refusal_error;
    bool m_reads_held = false;
};

}  // namespace tavrune::test
