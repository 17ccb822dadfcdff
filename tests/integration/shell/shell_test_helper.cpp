// The tray and the single instance in a process of their own, driven by the shell tests.
//
//   shell_test_helper tray [--icon=pattern|none|bad] [--no-menu] [--export-twice] [--menu-path-taken]
//       "ready exported=0|1" or "error: TEXT"; then "activate", "menu ID" and "hosted 0|1" as they
//       happen; on the input line "state" it writes "state hosted=0|1", and on "confirm" it asks
//       the watcher and writes "confirmed 0|1" once that is decided
//   shell_test_helper instance [--block] ARGS...
//       "role primary|secondary" or "error: TEXT"; the primary then writes "handover JSON" for every
//       hand-over, and on the input line "release" gives the name up ("released"). With --block
//       the primary never runs its main loop.
// A primary or a tray runs until its standard input ends.

#include <gio/gio.h>
#include <glib-unix.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "commands/log_output.h"
#include "shell/single_instance.h"
#include "shell/tray.h"

using namespace tavrune;

namespace {

void say(const std::string& line) {
    std::cout << line << std::endl;
}

bool has_flag(const std::vector<std::string>& args, const std::string& flag) {
    for (const auto& arg : args) {
        if (arg == flag) {
            return true;
        }
    }
    return false;
}

struct Input {
    GMainLoop* loop = nullptr;
    shell::SingleInstance* instance = nullptr;
    shell::Tray* tray = nullptr;
    std::string pending;
    bool ended = false;
};

gboolean on_input(gint fd, GIOCondition, gpointer user_data) {
    auto* input = static_cast<Input*>(user_data);
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) {
        input->ended = true;
        g_main_loop_quit(input->loop);
        return G_SOURCE_REMOVE;
    }
    input->pending.append(buffer, static_cast<std::size_t>(n));
    for (auto end = input->pending.find('\n'); end != std::string::npos; end = input->pending.find('\n')) {
        const std::string line = input->pending.substr(0, end);
        input->pending.erase(0, end + 1);
        if (line == "release" && input->instance != nullptr) {
            input->instance->release();
            say("released");
        }
        if (line == "state" && input->tray != nullptr) {
            say(std::string("state hosted=") + (input->tray->hosted() ? "1" : "0"));
        }
        if (line == "confirm" && input->tray != nullptr) {
            input->tray->confirm_hosted(
                [](bool hosted) { say(std::string("confirmed ") + (hosted ? "1" : "0")); });
        }
    }
    return G_SOURCE_CONTINUE;
}

// Runs the main loop until standard input ends.
void run_until_input_ends(shell::SingleInstance* instance = nullptr, shell::Tray* tray = nullptr) {
    Input input;
    input.loop = g_main_loop_new(nullptr, FALSE);
    input.instance = instance;
    input.tray = tray;
    const guint source = g_unix_fd_add(STDIN_FILENO, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                       on_input, &input);
    g_main_loop_run(input.loop);
    if (!input.ended) {
        g_source_remove(source);
    }
    g_main_loop_unref(input.loop);
}

std::optional<app::RgbaImage> icon_for(const std::vector<std::string>& args) {
    // Three pixels in a row, every byte different, so order and size both show.
    app::RgbaImage pattern{3, 1, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC}};
    if (has_flag(args, "--icon=pattern")) {
        return pattern;
    }
    if (has_flag(args, "--icon=bad")) {
        pattern.pixels.pop_back();
        return pattern;
    }
    return std::nullopt;
}

// Takes the menu's path with an object of the menu's interface, as another menu would.
void occupy_menu_path() {
    static GDBusNodeInfo* info =
        g_dbus_node_info_new_for_xml("<node><interface name='com.canonical.dbusmenu'/></node>", nullptr);
    static const GDBusInterfaceVTable vtable = {nullptr, nullptr, nullptr, {}};
    // Kept for the process: the bus connection, and the object with it, would go with the last reference.
    static GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    g_autoptr(GError) error = nullptr;
    if (g_dbus_connection_register_object(bus, std::string(shell::tray_menu_path).c_str(),
                                          info->interfaces[0], &vtable, nullptr, nullptr, &error) == 0) {
        say(std::string("cannot take the menu's path: ") + error->message);
    }
}

int run_tray(const std::vector<std::string>& args) {
    shell::TraySpec spec;
    spec.icon = icon_for(args);
    if (has_flag(args, "--no-menu")) {
        spec.menu.clear();
    }
    if (has_flag(args, "--menu-path-taken")) {
        occupy_menu_path();
    }
    shell::TrayCallbacks callbacks;
    callbacks.on_activate = [] { say("activate"); };
    callbacks.on_menu = [](std::string_view id) { say("menu " + std::string(id)); };
    callbacks.on_hosted = [](bool hosted) { say(std::string("hosted ") + (hosted ? "1" : "0")); };

    auto tray = shell::Tray::create(spec, callbacks);
    if (!tray) {
        say("error: " + tray.error());
        return 0;
    }
    if (has_flag(args, "--export-twice")) {
        auto second = shell::Tray::create(spec, callbacks);
        say(second ? std::string("second tray exported") : "error: " + second.error());
        return 0;
    }
    say(std::string("ready exported=") + ((*tray)->exported() ? "1" : "0"));
    run_until_input_ends(nullptr, tray->get());
    return 0;
}

int run_instance(const std::vector<std::string>& argv) {
    auto instance = shell::SingleInstance::acquire(argv, [](std::vector<std::string> args, std::string cwd) {
        say("handover " + nlohmann::json{{"args", args}, {"cwd", cwd}}.dump());
    });
    if (!instance) {
        say("error: " + instance.error());
        return 0;
    }
    if ((*instance)->role() == shell::InstanceRole::secondary) {
        say("role secondary");
        return 0;
    }
    say("role primary");
    if (has_flag(argv, "--block")) {
        // The main loop never runs: hand-overs wait unanswered.
        char buffer[256];
        while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
        }
        return 0;
    }
    run_until_input_ends(instance->get());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    (void)commands::install_log_output_from_environment();
    const std::vector<std::string> args(argv, argv + argc);
    if (args.size() >= 2 && args[1] == "tray") {
        return run_tray(args);
    }
    if (args.size() >= 2 && args[1] == "instance") {
        return run_instance(args);
    }
    std::fprintf(stderr, "usage: shell_test_helper tray|instance ...\n");
    return 2;
}
