#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "helper_process.h"
#include "private_bus.h"
#include "shell/tray.h"
#include "status_watcher.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"

using namespace tavrune::test;

namespace {

struct Pixmap {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bytes;
    bool operator==(const Pixmap&) const = default;
};

std::vector<Pixmap> pixmaps_of(GVariant* value) {
    std::vector<Pixmap> pixmaps;
    GVariantIter iter;
    g_variant_iter_init(&iter, value);
    gint32 width = 0;
    gint32 height = 0;
    GVariant* bytes = nullptr;
    while (g_variant_iter_next(&iter, "(ii@ay)", &width, &height, &bytes)) {
        gsize size = 0;
        const auto* data = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &size, 1));
        pixmaps.push_back({width, height, std::vector<std::uint8_t>(data, data + size)});
        g_variant_unref(bytes);
    }
    return pixmaps;
}

struct MenuEntry {
    gint32 id = 0;
    std::string label;
    bool has_shortcut = false;
    bool enabled = true;
};

std::vector<MenuEntry> menu_entries_of(GVariant* layout_reply) {
    guint32 revision = 0;
    gint32 root_id = 0;
    g_autoptr(GVariant) root_properties = nullptr;
    g_autoptr(GVariant) children = nullptr;
    g_variant_get(layout_reply, "(u(i@a{sv}@av))", &revision, &root_id, &root_properties, &children);
    std::vector<MenuEntry> entries;
    GVariantIter iter;
    g_variant_iter_init(&iter, children);
    GVariant* child = nullptr;
    while (g_variant_iter_next(&iter, "v", &child)) {
        MenuEntry entry;
        g_autoptr(GVariant) properties = nullptr;
        g_autoptr(GVariant) grandchildren = nullptr;
        g_variant_get(child, "(i@a{sv}@av)", &entry.id, &properties, &grandchildren);
        const gchar* label = nullptr;
        if (g_variant_lookup(properties, "label", "&s", &label)) {
            entry.label = label;
        }
        g_autoptr(GVariant) shortcut = g_variant_lookup_value(properties, "shortcut", nullptr);
        entry.has_shortcut = shortcut != nullptr;
        gboolean enabled = TRUE;
        if (g_variant_lookup(properties, "enabled", "b", &enabled)) {
            entry.enabled = enabled;
        }
        entries.push_back(entry);
        g_variant_unref(child);
    }
    return entries;
}

std::string string_of(const BusReply& reply) {
    return reply ? std::string(g_variant_get_string(reply.value, nullptr)) : "error: " + reply.error;
}

class ShellTray : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto reason = PrivateBus::unavailable()) {
            GTEST_SKIP() << *reason;
        }
        m_bus = std::make_unique<PrivateBus>();
    }

    std::map<std::string, std::string> bus_environment() const {
        return {{"DBUS_SESSION_BUS_ADDRESS", m_bus->address()}, {"DISPLAY", ""}, {"TAVRUNE_LOG", ""}};
    }

    std::unique_ptr<HelperProcess> start_tray(const std::vector<std::string>& flags,
                                              std::map<std::string, std::string> env = {}) {
        std::vector<std::string> argv{SHELL_TEST_HELPER, "tray"};
        argv.insert(argv.end(), flags.begin(), flags.end());
        auto merged = bus_environment();
        for (auto& [key, value] : env) {
            merged[key] = value;
        }
        return std::make_unique<HelperProcess>(argv, merged);
    }

    // A tray that has registered with `watcher`, and the service it registered.
    std::string registered_service(StatusWatcher& watcher, std::size_t count = 1) {
        auto registration = watcher.wait_registration(count);
        EXPECT_TRUE(registration) << "no registration with the watcher";
        return registration ? registration->service : std::string();
    }

    // The menu's entries, once the menu answers: it exports itself when its own look-up of the
    // bus is done, which may come after the icon's registration.
    std::vector<MenuEntry> menu_entries(StatusWatcher& watcher, const std::string& service) {
        std::vector<MenuEntry> entries;
        const bool answered = wait_for([&] {
            auto layout =
                watcher.call(service, std::string(tavrune::shell::tray_menu_path), "com.canonical.dbusmenu",
                             "GetLayout", g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
            if (layout) {
                entries = menu_entries_of(layout.value);
            }
            return bool(layout);
        });
        EXPECT_TRUE(answered) << "the menu never answered";
        return entries;
    }

    static void send_event(StatusWatcher& watcher, const std::string& service, gint32 id, const char* kind) {
        auto reply =
            watcher.call(service, std::string(tavrune::shell::tray_menu_path), "com.canonical.dbusmenu",
                         "Event", g_variant_new("(isvu)", id, kind, g_variant_new_int32(0), 0u));
        EXPECT_TRUE(reply) << kind << ": " << reply.error;
    }

    const std::string& address() const { return m_bus->address(); }

private:
    std::unique_ptr<PrivateBus> m_bus;
};

}  // namespace

TEST_F(ShellTray, RegistersWithTheWatcherAndServesItsProperties) {
    StatusWatcher watcher(address());
    auto tray = start_tray({});
    ASSERT_EQ(tray->next_line(), "ready exported=1") << tray->error_text();
    auto registration = watcher.wait_registration(1);
    ASSERT_TRUE(registration);
    // The item lives at the standard path of the connection that registered it.
    EXPECT_EQ(registration->service, registration->sender);
    const auto& service = registration->service;

    EXPECT_EQ(string_of(watcher.item_property(service, "Category")), "ApplicationStatus");
    EXPECT_EQ(string_of(watcher.item_property(service, "Id")), "com.vexlo.tavrune");
    EXPECT_EQ(string_of(watcher.item_property(service, "Title")), "Tavrune");
    EXPECT_EQ(string_of(watcher.item_property(service, "Status")), "Active");
    EXPECT_EQ(string_of(watcher.item_property(service, "Menu")), "/MenuBar");

    auto is_menu = watcher.item_property(service, "ItemIsMenu");
    ASSERT_TRUE(is_menu) << is_menu.error;
    EXPECT_FALSE(g_variant_get_boolean(is_menu.value));

    auto tooltip = watcher.item_property(service, "ToolTip");
    ASSERT_TRUE(tooltip) << tooltip.error;
    const gchar* icon_name = nullptr;
    const gchar* title = nullptr;
    const gchar* text = nullptr;
    g_autoptr(GVariant) tooltip_pixmaps = nullptr;
    g_variant_get(tooltip.value, "(&s@a(iiay)&s&s)", &icon_name, &tooltip_pixmaps, &title, &text);
    EXPECT_STREQ(title, "塔弗伦 Tavrune");
    EXPECT_STREQ(text, "");
}

TEST_F(ShellTray, IconPixmapIsArgb32InNetworkByteOrder) {
    struct Case {
        const char* name;
        const char* flag;
        std::vector<Pixmap> expected;
    };
    Pixmap fallback{32, 32, {}};
    for (int i = 0; i < 32 * 32; ++i) {
        fallback.bytes.insert(fallback.bytes.end(), {0xFF, 0x0A, 0x16, 0x26});
    }
    const std::vector<Case> cases = {
        {"an RGBA image, reordered per pixel",
         "--icon=pattern",
         {{3, 1, {0x44, 0x11, 0x22, 0x33, 0x88, 0x55, 0x66, 0x77, 0xCC, 0x99, 0xAA, 0xBB}}}},
        {"no image: the fallback colour", "--icon=none", {fallback}},
        {"a buffer of the wrong length: no image", "--icon=bad", {}},
    };
    for (const auto& c : cases) {
        StatusWatcher watcher(address());
        auto tray = start_tray({c.flag});
        ASSERT_EQ(tray->next_line(), "ready exported=1") << c.name << tray->error_text();
        auto pixmap = watcher.item_property(registered_service(watcher), "IconPixmap");
        ASSERT_TRUE(pixmap) << c.name << ": " << pixmap.error;
        EXPECT_EQ(pixmaps_of(pixmap.value), c.expected) << c.name;
    }
}

TEST_F(ShellTray, OnlyAPrimaryClickActs) {
    StatusWatcher watcher(address());
    auto tray = start_tray({});
    ASSERT_EQ(tray->next_line(), "ready exported=1") << tray->error_text();
    const auto service = registered_service(watcher);
    const auto click = [&](const char* method, GVariant* parameters) {
        auto reply =
            watcher.call(service, "/StatusNotifierItem", "org.kde.StatusNotifierItem", method, parameters);
        EXPECT_TRUE(reply) << method << ": " << reply.error;
    };
    click("ContextMenu", g_variant_new("(ii)", 10, 10));
    click("SecondaryActivate", g_variant_new("(ii)", 10, 10));
    click("Scroll", g_variant_new("(is)", 120, "vertical"));
    click("Activate", g_variant_new("(ii)", 10, 10));
    click("Scroll", g_variant_new("(is)", -120, "horizontal"));
    click("Activate", g_variant_new("(ii)", 0, 0));
    // The calls are served in order, and a menu event after them marks their end: anything the
    // other clicks did would show before it.
    const auto entries = menu_entries(watcher, service);
    ASSERT_FALSE(entries.empty());
    send_event(watcher, service, entries[0].id, "clicked");
    EXPECT_EQ(tray->next_line(), "activate");
    EXPECT_EQ(tray->next_line(), "activate");
    EXPECT_EQ(tray->next_line(), "menu show");
}

TEST_F(ShellTray, MenuItemsReachOnMenuWithTheirIds) {
    StatusWatcher watcher(address());
    auto tray = start_tray({});
    ASSERT_EQ(tray->next_line(), "ready exported=1") << tray->error_text();
    const auto service = registered_service(watcher);
    EXPECT_EQ(string_of(watcher.item_property(service, "Menu")), tavrune::shell::tray_menu_path);
    const auto entries = menu_entries(watcher, service);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].label, "显示主窗口");
    EXPECT_EQ(entries[1].label, "退出");
    for (const auto& entry : entries) {
        EXPECT_FALSE(entry.has_shortcut) << entry.label;
        EXPECT_TRUE(entry.enabled) << entry.label;
    }

    send_event(watcher, service, entries[0].id, "clicked");
    EXPECT_EQ(tray->next_line(), "menu show");
    send_event(watcher, service, entries[1].id, "hovered");
    send_event(watcher, service, entries[1].id, "clicked");
    EXPECT_EQ(tray->next_line(), "menu quit");
}

TEST_F(ShellTray, WithoutMenuItemsTheIconHasNoMenu) {
    StatusWatcher watcher(address());
    auto tray = start_tray({"--no-menu"});
    ASSERT_EQ(tray->next_line(), "ready exported=1") << tray->error_text();
    const auto service = registered_service(watcher);
    EXPECT_EQ(string_of(watcher.item_property(service, "Menu")), "/");
    auto layout = watcher.call(service, std::string(tavrune::shell::tray_menu_path), "com.canonical.dbusmenu",
                               "GetLayout", g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    EXPECT_FALSE(layout);
}

TEST_F(ShellTray, RegistersAgainWhenAWatcherAppearsLater) {
    auto tray = start_tray({});
    ASSERT_EQ(tray->next_line(), "ready exported=1") << tray->error_text();
    for (int round = 0; round < 2; ++round) {
        // A watcher that appears after the tray, and then one that replaces it.
        StatusWatcher watcher(address());
        const auto service = registered_service(watcher);
        EXPECT_EQ(string_of(watcher.item_property(service, "Title")), "Tavrune") << "round " << round;
    }
}

// Whether closing the window may hide it: only a registered host shows the icon that brings it
// back.
TEST_F(ShellTray, FollowsWhetherATrayHostIsRegistered) {
    using News = StatusWatcher::HostNews;
    auto tray = start_tray({});
    ASSERT_EQ(tray->next_line(), "ready exported=1") << tray->error_text();
    const auto hosted = [](bool value) { return std::string("hosted ") + (value ? "1" : "0"); };
    {
        StatusWatcher watcher(address());
        const auto service = registered_service(watcher);
        // The tray serves this call after everything the watcher sent before it, the answer to
        // its question about hosts included.
        ASSERT_TRUE(watcher.item_property(service, "Id"));
        tray->write_line("state");
        EXPECT_EQ(tray->next_line(), "state hosted=0");
        const struct {
            bool hosted;
            News news;
        } steps[] = {
            {true, News::signal},
            {false, News::signal},
            {true, News::changed_property},
            {false, News::changed_property},
            {true, News::invalidated_property},
            {false, News::invalidated_property},
            {true, News::signal},
        };
        for (const auto& step : steps) {
            watcher.set_hosted(step.hosted, step.news);
            EXPECT_EQ(tray->next_line(), hosted(step.hosted)) << static_cast<int>(step.news);
        }
    }
    // The watcher left the bus.
    EXPECT_EQ(tray->next_line(), hosted(false));
    {
        StatusWatcher watcher(address(), true);
        EXPECT_EQ(tray->next_line(), hosted(true));
        registered_service(watcher);
    }
    EXPECT_EQ(tray->next_line(), hosted(false));
    tray->write_line("state");
    EXPECT_EQ(tray->next_line(), "state hosted=0");
}

// A watcher that refuses the icon shows it nowhere, whatever it says of hosts; a host that the
// watcher tells of registers the icon again.
TEST_F(ShellTray, ARefusedIconIsNotHosted) {
    using News = StatusWatcher::HostNews;
    StatusWatcher watcher(address(), true);
    watcher.set_refusing(true);
    auto tray = start_tray({});
    ASSERT_EQ(tray->next_line(), "ready exported=1") << tray->error_text();
    const auto service = registered_service(watcher);
    // Served after the refusal and the answer about hosts.
    ASSERT_TRUE(watcher.item_property(service, "Id"));
    tray->write_line("state");
    EXPECT_EQ(tray->next_line(), "state hosted=0");
    const struct {
        bool refusing;
        bool hosted;
        News news;
        const char* expected;  // null: no change
    } steps[] = {
        {false, true, News::signal, "hosted 1"},
        {true, true, News::signal, "hosted 0"},
        // The property turning false is no registration, and the icon still counts as refused.
        {false, false, News::changed_property, nullptr},
        {false, true, News::changed_property, "hosted 1"},
        {true, false, News::changed_property, "hosted 0"},
    };
    std::size_t registrations = 1;
    for (const auto& step : steps) {
        watcher.set_refusing(step.refusing);
        watcher.set_hosted(step.hosted, step.news);
        if (step.hosted) {
            registered_service(watcher, ++registrations);
        }
        // Served once the tray has seen the news (and sent what it sends for it).
        ASSERT_TRUE(watcher.item_property(service, "Id"));
        if (step.expected != nullptr) {
            EXPECT_EQ(tray->next_line(), step.expected) << registrations;
        }
    }
    tray->write_line("state");
    EXPECT_EQ(tray->next_line(), "state hosted=0");
    EXPECT_EQ(watcher.registrations(), registrations);
}

// Only news of a host registers the icon again: the watcher telling of a host registration, or
// a host where there was none. A watcher that refuses a registration it already has would
// otherwise count a shown icon as refused.
TEST_F(ShellTray, RegistersAgainOnlyOnNewsOfAHost) {
    using News = StatusWatcher::HostNews;
    StatusWatcher watcher(address(), true);
    auto tray = start_tray({});
    ASSERT_EQ(tray->next_line(), "ready exported=1") << tray->error_text();
    EXPECT_EQ(tray->next_line(), "hosted 1");
    const auto service = registered_service(watcher);
    const struct {
        const char* name;
        bool hosted;
        News news;
        std::size_t registrations;  // in all, once the tray has seen the news
        const char* expected;       // null: no change
    } steps[] = {
        {"the property says again that a host is registered", true, News::changed_property, 1, nullptr},
        {"the property says no host is registered", false, News::changed_property, 1, "hosted 0"},
        {"the property says a host is registered", true, News::changed_property, 2, "hosted 1"},
        {"the watcher tells of a host registration", true, News::signal, 3, nullptr},
        {"the watcher tells of a host that left, the last one", false, News::signal, 3, "hosted 0"},
        {"the property is invalidated, and a host is registered", true, News::invalidated_property, 4,
         "hosted 1"},
    };
    for (const auto& step : steps) {
        watcher.set_hosted(step.hosted, step.news);
        if (step.expected != nullptr) {
            EXPECT_EQ(tray->next_line(), step.expected) << step.name;
        }
        // Answered after everything the tray sent for the news: every registration is counted.
        ASSERT_TRUE(watcher.item_property(service, "Id")) << step.name;
        EXPECT_EQ(watcher.registrations(), step.registrations) << step.name;
    }
    tray->write_line("state");
    EXPECT_EQ(tray->next_line(), "state hosted=1");
}

// A watcher of its own process does not see a host die and tells nobody; the tray follows the
// hosts' names on the bus and asks the watcher again whenever one comes or goes.
TEST_F(ShellTray, AsksAgainWhenAHostsNameComesOrGoes) {
    using News = StatusWatcher::HostNews;
    StatusWatcher watcher(address());
    auto tray = start_tray({});
    ASSERT_EQ(tray->next_line(), "ready exported=1") << tray->error_text();
    const auto service = registered_service(watcher);
    ASSERT_TRUE(watcher.item_property(service, "Id"));
    std::size_t registrations = 1;
    for (const char* prefix : {"org.kde.StatusNotifierHost-", "org.freedesktop.StatusNotifierHost-"}) {
        const std::string name = std::string(prefix) + "4242";
        {
            watcher.set_hosted(true, News::untold);
            NameOwner host(address(), name);
            EXPECT_EQ(tray->next_line(), "hosted 1") << name;
            // A host where there was none registers the icon again.
            registered_service(watcher, ++registrations);
            watcher.set_hosted(false, News::untold);
        }
        EXPECT_EQ(tray->next_line(), "hosted 0") << name;
    }
    tray->write_line("state");
    EXPECT_EQ(tray->next_line(), "state hosted=0");
    ASSERT_TRUE(watcher.item_property(service, "Id"));
    EXPECT_EQ(watcher.registrations(), registrations);
}

// A watcher restarted a moment ago answers before its object is exported; such a refusal is
// tried again a few times, with growing pauses, before the icon counts as refused. A lasting
// refusal counts at once.
TEST_F(ShellTray, ATransientRefusalIsTriedAgain) {
    constexpr const char* refused_for_good = "the tray host did not take the tray icon";
    const struct {
        const char* error;
        std::size_t refusals;
        std::size_t registrations;  // in all
        bool taken;
    } cases[] = {
        {"org.freedesktop.DBus.Error.UnknownObject", 3, 4, true},
        {"org.freedesktop.DBus.Error.UnknownMethod", 1, 2, true},
        {"org.freedesktop.DBus.Error.UnknownObject", 1000, 6, false},
        {"org.freedesktop.DBus.Error.Failed", 1, 1, false},
    };
    for (const auto& c : cases) {
        const std::string name = std::string(c.error) + " " + std::to_string(c.refusals) + " times";
        StatusWatcher watcher(address(), true);
        watcher.refuse_next(c.refusals, c.error);
        auto tray = start_tray({}, {{"TAVRUNE_LOG", "warn"}, {"NO_COLOR", "1"}});
        ASSERT_EQ(tray->next_line(), "ready exported=1") << tray->error_text();
        const auto outcome = tray->wait_line([&](const std::string& line) {
            return line == "hosted 1" || line.find(refused_for_good) != std::string::npos;
        });
        ASSERT_TRUE(outcome) << name;
        EXPECT_EQ(*outcome == "hosted 1", c.taken) << name << ": " << *outcome;
        // Nothing is left to send once the answer has counted.
        const auto registration = watcher.wait_registration(c.registrations);
        ASSERT_TRUE(registration) << name;
        ASSERT_TRUE(watcher.item_property(registration->service, "Id")) << name;
        EXPECT_EQ(watcher.registrations(), c.registrations) << name;
    }
}

// Before a close hides the window, the watcher is asked whether a host is still registered: a
// no, or no answer within half a second, keeps the window from being lost.
TEST_F(ShellTray, ConfirmsAHostWithTheWatcher) {
    using News = StatusWatcher::HostNews;
    {
        // No host as far as the tray knows: no question.
        StatusWatcher watcher(address());
        auto tray = start_tray({});
        ASSERT_EQ(tray->next_line(), "ready exported=1") << tray->error_text();
        ASSERT_TRUE(watcher.item_property(registered_service(watcher), "Id"));
        watcher.hold_property_reads(true);
        tray->write_line("confirm");
        EXPECT_EQ(tray->next_line(), "confirmed 0");
    }
    StatusWatcher watcher(address(), true);
    auto tray = start_tray({});
    ASSERT_EQ(tray->next_line(), "ready exported=1") << tray->error_text();
    EXPECT_EQ(tray->next_line(), "hosted 1");
    tray->write_line("confirm");
    EXPECT_EQ(tray->next_line(), "confirmed 1");

    // A watcher that does not answer: the tray goes on meanwhile, and what it knew stays.
    watcher.hold_property_reads(true);
    tray->write_line("confirm");
    tray->write_line("state");
    EXPECT_EQ(tray->next_line(), "state hosted=1");
    EXPECT_EQ(tray->next_line(), "confirmed 0");
    watcher.hold_property_reads(false);
    tray->write_line("confirm");
    EXPECT_EQ(tray->next_line(), "confirmed 1");

    // A host gone without a word: the answer is news too.
    watcher.set_hosted(false, News::untold);
    tray->write_line("confirm");
    EXPECT_EQ(tray->next_line(), "hosted 0");
    EXPECT_EQ(tray->next_line(), "confirmed 0");
    tray->write_line("state");
    EXPECT_EQ(tray->next_line(), "state hosted=0");
}

TEST_F(ShellTray, FailingToExportTheIconOrItsMenuIsAnError) {
    struct Case {
        const char* flag;
        const char* expected;
    };
    const Case cases[] = {
        {"--export-twice", "error: cannot export the tray icon on the session bus: "},
        {"--menu-path-taken", "error: cannot export the tray menu on the session bus: "},
    };
    for (const auto& c : cases) {
        auto tray = start_tray({c.flag});
        const auto line = tray->next_line();
        ASSERT_TRUE(line) << c.flag << tray->error_text();
        EXPECT_EQ(line->rfind(c.expected, 0), 0u) << *line;
        EXPECT_EQ(tray->wait_exit(), 0) << c.flag;
    }
}

TEST_F(ShellTray, WithoutASessionBusTheProgramRunsWithoutAnIcon) {
    TempDir dir;
    auto tray =
        start_tray({}, {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir.path() / "absent").string()}});
    EXPECT_EQ(tray->next_line(), "ready exported=0") << tray->error_text();
    tray->close_input();
    EXPECT_EQ(tray->wait_exit(), 0);
}
