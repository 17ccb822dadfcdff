#include "program/run.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "lib/data_dir.h"
#include "lib/debug_log.h"
#include "lib/fatal.h"
#include "lib/invoke_handler.h"
#include "lib/setup_steps.h"
#include "program/description.h"
#include "program/handlers.h"
#include "program/setup_hook.h"
#include "shell/application.h"

namespace tavrune::program {

namespace {

// The web view's profile moves into the portable data folder when there is one.
void apply_portable_profile() {
    const auto folder = lib::data_dir();
    if (!folder) {
        return;
    }
    const auto profile = *folder / "webview";
    std::error_code ignored;
    std::filesystem::create_directories(profile, ignored);
    if (std::filesystem::exists(profile, ignored)) {
        // FIXME: through the platform's environment layer.
        if (::setenv("WEBVIEW2_USER_DATA_FOLDER", profile.c_str(), 1) != 0) {
            lib::fatal("cannot set WEBVIEW2_USER_DATA_FOLDER");
        }
    }
}

bool wants_automation(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--automation") {
            return true;
        }
    }
    return false;
}

[[noreturn]] void end_process(int code) {
    std::fflush(stdout);
    std::fflush(stderr);
    // FIXME: through the platform's exit layer.
    std::_Exit(code);
}

}  // namespace

void run(int argc, char** argv) {
    lib::debug_log("run: start");
    apply_portable_profile();
    lib::debug_log("run: webview user dir applied");

    shell::Builder builder;
    builder.facility(shell::Facility::single_instance)
        .on_second_instance([](shell::App& app, std::vector<std::string> args, std::string cwd) {
            on_second_instance(app, args, cwd);
        })
        .facility(shell::Facility::autostart)
        .facility(shell::Facility::updater)
        .facility(shell::Facility::process)
        .facility(shell::Facility::dialog)
        .facility(shell::Facility::opener);
    lib::manage_startup_states(builder.states());
    builder.invoke_handler(lib::invoke_handler).setup(setup_hook).on_window_event(on_main_window_event);

    // FIXME: a thread with an 8 MiB stack through the platform's thread layer.
    shell::ShellSettings settings;
    std::thread description([&settings] { settings = shell_settings_from_description(); });
    description.join();

    auto app = builder.build(std::move(settings), shell::LaunchOptions{wants_automation(argc, argv)});
    if (!app) {
        lib::debug_log("BUILD ERROR: " + app.error());
        return;
    }
    const int code = (*app)->run(on_run_event);
    end_process(code);
}

}  // namespace tavrune::program
