#include "program/setup_hook.h"

#include "config/app_state.h"
#include "config/debug_log.h"
#include "lib/fatal.h"
#include "lib/log_output.h"
#include "lib/setup_steps.h"
#include "program/handlers.h"
#include "shell/toolkit_log.h"

namespace tavrune::program {

Status setup_hook(shell::App& app) {
    config::debug_log("setup: start");
    if (auto installed = lib::install_log_output_from_environment(); !installed) {
        lib::fatal("cannot install the log output: " + installed.error());
    }
    shell::route_toolkit_logs();
    config::debug_log("setup: tracing init");

    lib::load_configuration(app.states().state<config::AppState>());
    config::debug_log("setup: config loaded");

    lib::open_database_state(app.states());
    config::debug_log("setup: sqlite opened");

    // The tray icon, with its menu and handlers only when the window "main" exists.
    shell::TraySpec spec;
    spec.icon = app.default_icon();
    const bool has_main = app.window("main") != nullptr;
    if (!has_main) {
        spec.menu.clear();
    }
    shell::TrayCallbacks callbacks;
    if (has_main) {
        callbacks.on_activate = [&app] { on_tray_icon_event(app, TrayIconEvent::activate); };
        callbacks.on_menu = [&app](std::string_view id) { on_tray_menu_event(app, id); };
    }
    auto tray = shell::Tray::create(std::move(spec), std::move(callbacks));
    if (!tray) {
        return fail(std::move(tray).error());
    }
    app.keep_tray(std::move(tray).value());
    config::debug_log("setup: tray built");

    lib::log_started();
    config::debug_log("setup: done OK");
    return {};
}

}  // namespace tavrune::program
