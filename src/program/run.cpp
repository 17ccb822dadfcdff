#include "program/run.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "commands/fatal.h"
#include "commands/invoke_handler.h"
#include "commands/setup_steps.h"
#include "config/data_dir.h"
#include "config/debug_log.h"
#include "platform/environment.h"
#include "platform/process_exit.h"
#include "platform/thread.h"
#include "program/description.h"
#include "program/handlers.h"
#include "program/setup_hook.h"
#include "shell/application.h"

namespace tavrune::program {

namespace {

// The web view's profile moves into the portable data folder when there is one.
void apply_portable_profile() {
    const auto folder = config::data_dir();
    if (!folder) {
        return;
    }
    const auto profile = *folder / "webview";
    std::error_code ignored;
    std::filesystem::create_directories(profile, ignored);
    if (std::filesystem::exists(profile, ignored)) {
        if (auto set = platform::set_environment_variable("WEBVIEW2_USER_DATA_FOLDER", profile.string());
            !set) {
            commands::fatal("cannot set WEBVIEW2_USER_DATA_FOLDER: " + set.error());
        }
    }
}

constexpr std::size_t description_stack_size = 8 * 1024 * 1024;

// The description, built on a thread of its own with an 8 MiB stack while this thread waits.
shell::ShellSettings build_description() {
    shell::ShellSettings settings;
    auto thread = platform::Thread::start("tavrune-context", description_stack_size,
                                          [&settings] { settings = shell_settings_from_description(); });
    if (!thread) {
        commands::fatal("unable to create thread with 8MiB stack");
    }
    if (auto joined = thread->join(); !joined) {
        std::fprintf(stderr, "the generated application context failed during its creation: %s\n",
                     joined.error().c_str());
        platform::exit_process(101);
    }
    return settings;
}

// Only the end-to-end tests start the program with "--automation"; it takes no other option.
bool wants_automation(const std::vector<std::string>& args) {
    return std::find(args.begin() + (args.empty() ? 0 : 1), args.end(), "--automation") != args.end();
}

}  // namespace

void run(int argc, char** argv) {
    const std::vector<std::string> args(argv, argv + argc);
    config::debug_log("run: start");
    apply_portable_profile();
    config::debug_log("run: webview user dir applied");

    shell::Builder builder;
    builder.facility(shell::Facility::single_instance)
        .on_second_instance([](shell::App& app, std::vector<std::string> handed_args, std::string cwd) {
            on_second_instance(app, handed_args, cwd);
        })
        .facility(shell::Facility::autostart)
        .facility(shell::Facility::updater)
        .facility(shell::Facility::process)
        .facility(shell::Facility::dialog)
        .facility(shell::Facility::opener);
    commands::manage_startup_states(builder.states());
    builder.invoke_handler(commands::invoke_handler).setup(setup_hook).on_window_event(on_main_window_event);

    auto settings = build_description();

    auto app = builder.build(std::move(settings), shell::LaunchOptions{args, wants_automation(args)});
    if (!app) {
        config::debug_log("BUILD ERROR: " + app.error());
        // Also for whoever started the program from a terminal, where nothing else shows.
        std::fprintf(stderr, "tavrune: %s\n", app.error().c_str());
        return;
    }
    const int code = (*app)->run(on_run_event);
    // The state objects and any running monitor or trace thread end with the process.
    platform::exit_process(code);
}

}  // namespace tavrune::program
