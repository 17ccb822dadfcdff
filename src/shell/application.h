#pragma once

// The desktop shell's application: built from the shell settings and the program's handlers,
// it runs the GTK main loop, creates the windows when the loop is ready, runs the setup hook
// in the same main-loop callback, carries the page's calls to the program's command handler
// and the shell's command sets, and delivers events to the pages.
//
// Threading rule. The main thread runs the GTK main loop: every signal handler, every call of the
// page and every GTK, GDK and WebKit object belong to it alone. The other threads of the program
// all start through platform::Thread, each with its name: the probe thread ("tavrune-probe") and
// the trace thread ("tavrune-trace") that the monitoring commands start, the updater's workers
// ("tavrune-check" for checks, "tavrune-fetch" for downloads), and, before the loop begins, the
// one that builds the application description ("tavrune-context"). No worker touches GTK: work
// crosses into the main loop only through `post_to_main` (shell/main_thread.h), which queues and
// never waits, and answers and events travel the page road (shell/page_road.h), which posts
// through it and, for the events' short wait, through `post_to_main_after`.

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "commands/app_handle.h"
#include "commands/command_request.h"
#include "commands/state_manager.h"
#include "platform/result.h"
#include "shell/shell_settings.h"
#include "shell/tray.h"
#include "shell/window.h"

namespace tavrune::shell {

// The shell's facilities, registered in this order by the program.
enum class Facility { single_instance, autostart, updater, process, dialog, opener };

enum class RunEvent { ready, exit_requested, exit };

class App;

using SetupHook = std::function<platform::Status(App& app)>;
using CommandHandler =
    std::function<bool(const commands::AppHandle& app, const commands::CommandRequest& request,
                       const commands::Responder& respond)>;
using SecondStartHandler = std::function<void(App& app, std::vector<std::string> args, std::string cwd)>;
using RunEventHandler = std::function<void(App& app, RunEvent event)>;
using AppWindowEventHandler = std::function<void(App& app, Window& window, WindowEvent& event)>;

struct LaunchOptions {
    // The command line, program path first: handed to a running instance by a second start.
    std::vector<std::string> args;
    // Lets WebKitWebDriver drive the window's view (tests only).
    bool automation = false;
};

class App {
public:
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    commands::StateManager& states() { return *m_states; }
    const commands::AppHandle& handle() const { return m_handle; }
    const ShellSettings& settings() const { return m_settings; }
    const std::optional<app::RgbaImage>& default_icon() const { return m_settings.default_icon; }

    // The window with this label, or null.
    Window* window(std::string_view label) const;

    // Asks the main loop to end; `run` then returns `code`.
    void exit(int code);

    // Runs the main loop until `exit`, passing every run event to `on_run_event`; gives the
    // exit code.
    int run(RunEventHandler on_run_event);

    // Keeps a tray icon until the process ends.
    void keep_tray(std::unique_ptr<Tray> tray);
    // Whether a tray host can show one of the kept tray icons, so that a hidden window can be
    // brought back from the notification area.
    bool tray_hosted() const;
    // Whether a tray host still shows one of them, as their watchers answer now (see
    // `Tray::confirm_hosted`): `done` is called at once with false when none counts as hosted,
    // else once one answers yes or all have answered.
    void confirm_tray_hosted(std::function<void(bool hosted)> done);

private:
    friend class Builder;
    struct Parts;

    App(ShellSettings settings, std::unique_ptr<commands::StateManager> states, std::unique_ptr<Parts> parts);
    void start();
    void create_window(const WindowSettings& settings);
    void second_instance(std::vector<std::string> args, std::string cwd);

    ShellSettings m_settings;
    std::unique_ptr<commands::StateManager> m_states;
    std::unique_ptr<Parts> m_parts;
    commands::AppHandle m_handle;
};

class Builder {
public:
    Builder();
    ~Builder();

    Builder& facility(Facility facility);
    Builder& on_second_instance(SecondStartHandler handler);
    // The state manager the application will hand to commands and hooks.
    commands::StateManager& states() { return *m_states; }
    Builder& invoke_handler(CommandHandler handler);
    Builder& setup(SetupHook hook);
    Builder& on_window_event(AppWindowEventHandler handler);

    // Initialises the facilities, then the toolkit. A second start hands its command line to
    // the running instance and ends the process here with exit code 0. Fails with the
    // toolkit's text when there is no display.
    platform::Result<std::unique_ptr<App>> build(ShellSettings settings, LaunchOptions options);

private:
    std::vector<Facility> m_facilities;
    SecondStartHandler m_second_instance;
    std::unique_ptr<commands::StateManager> m_states;
    CommandHandler m_invoke;
    SetupHook m_setup;
    AppWindowEventHandler m_window_event;
};

}  // namespace tavrune::shell
