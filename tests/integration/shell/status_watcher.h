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

    // How a host's coming and going shows: the property IsStatusNotifierHostRegistered takes
    // the value, and the watcher tells of it in one of these ways.
    enum class HostNews {
        signal,               // StatusNotifierHostRegistered or StatusNotifierHostUnregistered
        changed_property,     // PropertiesChanged with the new value
        invalidated_property  // PropertiesChanged naming the property as invalidated
    };
    void set_hosted(bool hosted, HostNews news);
    // Whether registrations from now on are answered with an error; a refused one still counts
    // among the registrations.
    void set_refusing(bool refusing);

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

    GMainContext* m_context = nullptr;
    GMainLoop* m_loop = nullptr;
    std::thread m_loop_thread;
    GDBusConnection* m_connection = nullptr;
    guint m_registration = 0;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<ItemRegistration> m_registrations;
    bool m_hosted = false;
    bool m_refusing = false;
};

}  // namespace tavrune::test
