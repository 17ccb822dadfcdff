/*
 * Runs the setup steps in a fixed order: log output, toolkit log routing, configuration, the
 * database state, then the tray. A log output that cannot be installed goes to commands::fatal. A
 * tray that cannot be created returns its error before log_started, so "started" is only logged
 * once the tray exists.
 */
#include "program/setup_hook.h"

#include "commands/fatal.h"
#include "commands/log_output.h"
#include "commands/setup_steps.h"
#include "config/app_state.h"
#include "config/debug_log.h"
#include "program/handlers.h"
#include "shell/toolkit_log.h"

namespace tavrune::program {

platform::Status setup_hook(shell::App& app) {
    config::debug_log("setup: start");
    if (auto installed = commands::install_log_output_from_environment(); !installed) {
        commands::fatal("cannot install the log output: " + installed.error());
    }
    shell::route_toolkit_logs();
    config::debug_log("setup: tracing init");

    commands::load_configuration(app.states().state<config::AppState>());
    config::debug_log("setup: config loaded");

    commands::open_database_state(app.states());
    config::debug_log("setup: sqlite opened");

    // The tray icon, with its menu and handlers only when the window "main" exists.
    shell::TraySpec spec;
    spec.icon = app.default_icon();
    // Without "main" the tray keeps its icon but gets an empty menu and no callbacks, because
    // every tray handler acts on "main".
    const bool has_main = app.window("main") != nullptr;
    if (!has_main) {
        spec.menu.clear();
    }
    shell::TrayCallbacks callbacks;
    if (has_main) {
        // The callbacks hold app by reference, so they rely on the app outliving the tray.
        callbacks.on_activate = [&app] { on_tray_icon_event(app, TrayIconEvent::activate); };
        callbacks.on_menu = [&app](std::string_view id) { on_tray_menu_event(app, id); };
        callbacks.on_hosted = [&app](bool hosted) { on_tray_hosted(app, hosted); };
    }
    auto tray = shell::Tray::create(std::move(spec), std::move(callbacks));
    if (!tray) {
        return platform::fail(std::move(tray).error());
    }
    // Moved into the app, so the tray is not dropped when this hook returns.
    app.keep_tray(std::move(tray).value());
    config::debug_log("setup: tray built");

    commands::log_started();
    config::debug_log("setup: done OK");
    return {};
}

}  // namespace tavrune::program
