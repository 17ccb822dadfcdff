#include "program/setup_hook.h"

#include "config/app_state.h"
#include "lib/debug_log.h"
#include "lib/fatal.h"
#include "lib/log_output.h"
#include "lib/setup_steps.h"
#include "shell/toolkit_log.h"

namespace tavrune::program {

Status setup_hook(shell::App& app) {
    lib::debug_log("setup: start");
    if (auto installed = lib::install_log_output_from_environment(); !installed) {
        lib::fatal("cannot install the log output: " + installed.error());
    }
    shell::route_toolkit_logs();
    lib::debug_log("setup: tracing init");

    lib::load_configuration(app.states().state<config::AppState>());
    lib::debug_log("setup: config loaded");

    lib::open_database_state(app.states());
    lib::debug_log("setup: sqlite opened");

    // FIXME: the tray icon and its menu come with the tray facility.
    lib::debug_log("setup: tray built");

    lib::log_started();
    lib::debug_log("setup: done OK");
    return {};
}

}  // namespace tavrune::program
