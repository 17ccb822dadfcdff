/*
 * Builds and runs the desktop application. `Builder` collects the facilities and the program's
 * handlers. `build` settles the single-instance question, opens the display, records the program's
 * path and only then constructs `App`. The `App` constructor wires the page road and registers
 * each enabled facility's command set. `run` creates the GtkApplication, lets "activate" call
 * `start`, which creates the windows and runs the setup hook, and turns SIGTERM, SIGHUP and SIGINT
 * into `exit(0)`. When the loop ends, `run` hides the windows, reports the exit event and lets the
 * process commands finish before returning the code.
 */
#include "shell/application.h"

#include <glib-unix.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include "platform/app_paths.h"
#include "platform/process_exit.h"
#include "shell/bridge.h"
#include "shell/command_sets.h"
#include "shell/dialog_commands.h"
#include "shell/event_hub.h"
#include "shell/main_thread.h"
#include "shell/page_road.h"
#include "shell/ref_ptr.h"
#include "shell/shell_commands.h"
#include "shell/single_instance.h"
#include "shell/web_view.h"
#include "update/worker_pool.h"

namespace tavrune::shell {

namespace {

// The display that GDK tried to open: the one given on the command line, else the one the
// environment names.
std::string tried_display_name() {
    // The first non-empty name wins, in order: GDK's command-line argument, then DISPLAY, then
    // WAYLAND_DISPLAY. When all are unset or empty the result is empty, and the error text ends at
    // "cannot open display: ".
    for (const char* name : {gdk_get_display_arg_name(), g_getenv("DISPLAY"), g_getenv("WAYLAND_DISPLAY")}) {
        if (name != nullptr && *name != '\0') {
            return name;
        }
    }
    return {};
}

// One per created window. Members are destroyed in reverse order of declaration, so the bridge
// goes first while the view and content manager it disconnects from in `web` still exist.
struct WindowHost {
    WebViewParts web;
    std::unique_ptr<Window> window;
    std::unique_ptr<Bridge> bridge;
};

// The profile folder of the web view: the one the environment names (the portable profile),
// else a folder of the application under the user's data and cache folders.
struct ProfileFolders {
    std::filesystem::path data;
    std::filesystem::path cache;
};

// Example for identifier "app": data is app_data_folder("app")/webview, or "./webview" when that
// folder has no value, and cache is the user cache folder plus /app/webview. A non-empty
// environment folder serves as both.
ProfileFolders profile_folders(std::string_view identifier) {
    if (const char* portable = std::getenv("WEBVIEW2_USER_DATA_FOLDER");
        portable != nullptr && portable[0] != '\0') {
        return {portable, portable};
    }
    const auto data = platform::app_data_folder(identifier).value_or(std::filesystem::path(".")) / "webview";
    const auto cache = std::filesystem::path(g_get_user_cache_dir()) / std::string(identifier) / "webview";
    return {data, cache};
}

// What the process commands ask of the application.
class CallbackProcessHost final : public update::ProcessHost {
public:
    // Adapts two plain callbacks to the `ProcessHost` interface that the process commands call.
    CallbackProcessHost(std::function<void()> release, std::function<void(int)> exit_loop)
        : m_release(std::move(release)), m_exit_loop(std::move(exit_loop)) {}
    void release_instance_name() override { m_release(); }
    void exit_loop(int code) override { m_exit_loop(code); }

private:
    std::function<void()> m_release;
    std::function<void(int)> m_exit_loop;
};

}  // namespace

// Lives on the heap behind `App::m_parts`. Lambdas capture it by reference or raw pointer, and
// those stay valid for as long as the App owns it.
struct App::Parts {
    std::vector<Facility> facilities;
    LaunchOptions options;
    CommandHandler invoke;
    SetupHook setup;
    AppWindowEventHandler window_event;
    SecondStartHandler second_instance;
    std::unique_ptr<SingleInstance> single_instance;
    // Where the single instance hands a second start over to, once the application exists.
    App* app = nullptr;
    std::vector<std::unique_ptr<Tray>> trays;

    GObjectPtr<GtkApplication> application;
    RunEventHandler on_run_event;
    // Set by `exit` and returned by `run`, unless finishing the process commands fails.
    int exit_code = 0;
    // Guards `start` against a second "activate", which would otherwise create the windows again.
    bool started = false;

    // Shared by all windows: a page change in any window clears it for every window.
    EventHub hub;
    std::shared_ptr<PageRoad> road;
    CommandSets sets;
    std::vector<std::unique_ptr<WindowHost>> windows;

    // The program's path as it was at start-up: once an update has replaced the file, the
    // running process's own path names the deleted old one.
    std::filesystem::path installed_program;
    // Checks and downloads on pools of their own, so that a download never waits behind checks.
    update::WorkerPool check_workers{"tavrune-check"};
    update::WorkerPool download_workers{"tavrune-fetch"};
    // These three pointers are set only when their facility was registered, and stay null
    // otherwise.
    std::unique_ptr<update::UpdaterCommands> updater;
    std::unique_ptr<CallbackProcessHost> process_host;
    std::unique_ptr<update::ProcessCommands> process;

    // A linear search; registering a facility twice changes nothing here.
    bool has(Facility facility) const {
        return std::find(facilities.begin(), facilities.end(), facility) != facilities.end();
    }
};

App::App(ShellSettings settings, std::unique_ptr<commands::StateManager> states, std::unique_ptr<Parts> parts)
    : m_settings(std::move(settings)), m_states(std::move(states)), m_parts(std::move(parts)) {
    // `installed_program` and `options` were already filled by `build` before this constructor
    // runs, so the updater and process commands below see them.
    auto& parts_ref = *m_parts;
    parts_ref.app = this;
    // The road's script sink evaluates each script in every window's view, in the bridge's script
    // world. Windows reach it only after `create_window` has pushed them into `windows`.
    parts_ref.road = PageRoad::create(
        [&parts_ref](const std::string& script) {
            for (const auto& host : parts_ref.windows) {
                webkit_web_view_evaluate_javascript(
                    host->web.view, script.c_str(), static_cast<gssize>(script.size()),
                    std::string(bridge_world).c_str(), nullptr, nullptr, nullptr, nullptr);
            }
        },
        post_to_main_after, parts_ref.hub);
    // Commands and hooks get this handle: the state manager plus a sink that sends events onto the
    // road.
    m_handle = commands::AppHandle{m_states.get(), std::make_shared<PageEventSink>(parts_ref.road)};

    // The description answers these two keys. `CommandSets::add` replaces any earlier command
    // under the same key.
    add_description_commands(parts_ref.sets, {"plugin:app|version", "plugin:app|shell_version"},
                             m_settings.description_commands);
    add_event_commands(parts_ref.sets, parts_ref.hub);
    if (parts_ref.has(Facility::dialog)) {
        // The main window is looked up at call time, not at registration, so dialogs get null as
        // their parent while no window is labelled "main".
        add_dialog_commands(parts_ref.sets, [this]() -> GtkWindow* {
            Window* main = window("main");
            return main != nullptr ? main->gtk_window() : nullptr;
        });
    }
    if (parts_ref.has(Facility::opener)) {
        add_opener_commands(parts_ref.sets, m_settings.opener_allows);
    }
    if (parts_ref.has(Facility::updater)) {
        parts_ref.updater =
            std::make_unique<update::UpdaterCommands>(m_settings.updater, parts_ref.installed_program,
                                                      parts_ref.check_workers, parts_ref.download_workers);
        add_updater_commands(parts_ref.sets, *parts_ref.updater);
    }
    if (parts_ref.has(Facility::process)) {
        // Releasing does nothing unless the single-instance facility acquired an instance. Ending
        // the loop goes through `exit`, so the run-event handler still sees `exit_requested`.
        parts_ref.process_host = std::make_unique<CallbackProcessHost>(
            [&parts_ref] {
                if (parts_ref.single_instance) {
                    parts_ref.single_instance->release();
                }
            },
            [this](int code) { exit(code); });
        const auto& args = parts_ref.options.args;
        // Drops the program path. For example, {"/bin/x", "--flag"} becomes {"--flag"}, and an
        // empty command line stays empty instead of starting past its end.
        std::vector<std::string> restart_args(args.begin() + (args.empty() ? 0 : 1), args.end());
        parts_ref.process = std::make_unique<update::ProcessCommands>(
            parts_ref.installed_program, std::move(restart_args), *parts_ref.process_host);
        add_process_commands(parts_ref.sets, *parts_ref.process);
    }
}

// Clears the back pointer first, so a second start arriving during teardown is no longer
// forwarded. Trays and windows then go before the GtkApplication they were registered with.
App::~App() {
    m_parts->app = nullptr;
    m_parts->trays.clear();
    m_parts->windows.clear();
    m_parts->application.reset();
}

// Returns the first host whose window has this label; hosts without a window are skipped.
Window* App::window(std::string_view label) const {
    for (const auto& host : m_parts->windows) {
        if (host->window && host->window->label() == label) {
            return host->window.get();
        }
    }
    return nullptr;
}

// The code is stored before quitting, so `run` returns it. Before `run` has created the
// application, only the code is stored and the event reported.
void App::exit(int code) {
    m_parts->exit_code = code;
    if (m_parts->on_run_event) {
        m_parts->on_run_event(*this, RunEvent::exit_requested);
    }
    if (m_parts->application) {
        g_application_quit(G_APPLICATION(m_parts->application.get()));
    }
}

void App::keep_tray(std::unique_ptr<Tray> tray) {
    m_parts->trays.push_back(std::move(tray));
}

bool App::tray_hosted() const {
    return std::any_of(m_parts->trays.begin(), m_parts->trays.end(),
                       [](const std::unique_ptr<Tray>& tray) { return tray->hosted(); });
}

// Only trays that currently count as hosted are asked; the rest cannot change the answer.
void App::confirm_tray_hosted(std::function<void(bool hosted)> done) {
    std::vector<Tray*> asked;
    for (const auto& tray : m_parts->trays) {
        if (tray->hosted()) {
            asked.push_back(tray.get());
        }
    }
    if (asked.empty()) {
        done(false);
        return;
    }
    // Shared by every tray's callback, so it outlives this call until the last callback is gone.
    struct Answers {
        std::size_t awaited = 0;
        std::function<void(bool)> done;
    };
    auto answers = std::make_shared<Answers>(Answers{asked.size(), std::move(done)});
    for (Tray* tray : asked) {
        tray->confirm_hosted([answers](bool hosted) {
            // `done` is emptied when the result is decided, so later answers are ignored.
            if (!answers->done) {
                return;  // already decided
            }
            --answers->awaited;
            // The first yes decides true; otherwise the last answer decides false. With three
            // trays answering no, yes, no, `done(true)` runs on the second answer and the third is
            // ignored.
            if (hosted || answers->awaited == 0) {
                std::exchange(answers->done, nullptr)(hosted);
            }
        });
    }
}

// When no handler was given, the second start's arguments are dropped.
void App::second_instance(std::vector<std::string> args, std::string cwd) {
    if (m_parts->second_instance) {
        m_parts->second_instance(*this, std::move(args), std::move(cwd));
    }
}

void App::create_window(const WindowSettings& settings) {
    auto host = std::make_unique<WindowHost>();
    // Every window gets the same profile folders, because they depend only on the identifier.
    const auto folders = profile_folders(m_settings.identifier);
    host->web = create_web_view(WebViewOptions{m_settings.scheme, m_settings.origin, m_settings.serve,
                                               folders.data, folders.cache, m_parts->options.automation,
                                               m_settings.product_name, m_settings.version});
    WindowEventHandler on_event;
    // `on_event` stays empty without a program handler, and the window receives no callback.
    if (m_parts->window_event) {
        on_event = [this](Window& window, WindowEvent& event) {
            m_parts->window_event(*this, window, event);
        };
    }
    host->window =
        std::make_unique<Window>(settings, host->web.view, m_settings.default_icon, std::move(on_event));
    // Needs the GtkApplication, so windows can only be created after `run` has made it, which is
    // why `start` calls this.
    gtk_application_add_window(m_parts->application.get(), host->window->gtk_window());

    // The router captures a copy of the handler and a pointer to `m_handle`, not the App itself.
    // The handle lives as long as the App.
    auto invoke = m_parts->invoke;
    const commands::AppHandle* handle = &m_handle;
    RouterConfig router{
        settings.label,
        m_settings.origin,
        [invoke, handle](commands::CommandRequest request, const PendingCall& call) {
            // The handler's boolean result is returned as is. Its answer later resolves the call
            // with the text on success, or rejects it with the text.
            return invoke(*handle, request, [call](commands::CommandAnswer answer) {
                if (answer.is_ok()) {
                    call.resolve(std::move(answer.text));
                } else {
                    call.reject(answer.text);
                }
            });
        },
        m_settings.check_access,
        &m_parts->sets,
        m_parts->road,
    };
    const PageFacilities facilities{m_parts->has(Facility::dialog), m_parts->has(Facility::opener)};
    host->bridge = std::make_unique<Bridge>(host->web.view, host->web.content.get(),
                                            RequestRouter(std::move(router)), facilities);
    // A new page starts its callback ids again: nothing of the old page may reach it.
    host->bridge->on_page_changed([parts = m_parts.get()] {
        parts->hub.clear();
        if (parts->updater) {
            parts->updater->reset();
        }
    });

    // Loads the origin's root, e.g. origin + "/", after the bridge's scripts and handler are in
    // place for the first document.
    webkit_web_view_load_uri(host->web.view, (m_settings.origin + "/").c_str());
    if (settings.visible) {
        (void)host->window->show();
        if (settings.focus) {
            (void)host->window->set_focus();
        }
    }
    m_parts->windows.push_back(std::move(host));
}

void App::start() {
    if (m_parts->started) {
        return;
    }
    m_parts->started = true;
    // The loop runs until the program asks it to end, windows or not.
    g_application_hold(G_APPLICATION(m_parts->application.get()));
    for (const auto& settings : m_settings.windows) {
        create_window(settings);
    }
    if (m_parts->setup) {
        // A failing setup hook prints its error and ends the process with code 1, without
        // returning to the loop.
        if (auto done = m_parts->setup(*this); !done) {
            std::fprintf(stderr, "Failed to setup app: %s\n", done.error().c_str());
            platform::exit_process(1);
        }
    }
    // `ready` comes after all windows exist and setup has succeeded.
    if (m_parts->on_run_event) {
        m_parts->on_run_event(*this, RunEvent::ready);
    }
}

int App::run(RunEventHandler on_run_event) {
    m_parts->on_run_event = std::move(on_run_event);
    // NON_UNIQUE leaves GApplication's own uniqueness off; one running instance is ensured only by
    // the single-instance facility in `build`.
    m_parts->application = GObjectPtr<GtkApplication>::adopt(
        gtk_application_new(m_settings.identifier.c_str(), G_APPLICATION_NON_UNIQUE));
    // Window and setup in one main-loop callback: no call of the page can come in between.
    g_signal_connect(m_parts->application.get(), "activate",
                     G_CALLBACK(+[](GApplication*, gpointer self) { static_cast<App*>(self)->start(); }),
                     this);
    // The system's quit message.
    for (const int signal_number : {SIGTERM, SIGHUP, SIGINT}) {
        g_unix_signal_add(
            signal_number,
            +[](gpointer self) -> gboolean {
                // Keeping the source means a repeated signal asks `exit(0)` again. Each request
                // resets the code to 0.
                static_cast<App*>(self)->exit(0);
                return G_SOURCE_CONTINUE;
            },
            this);
    }
    // The exit code is the program's, kept by `exit`.
    g_application_run(G_APPLICATION(m_parts->application.get()), 0, nullptr);
    // Runs once the loop has returned. Windows are hidden before the exit event, not destroyed;
    // the destructor destroys them.
    for (const auto& host : m_parts->windows) {
        if (host->window) {
            (void)host->window->hide();
        }
    }
    if (m_parts->on_run_event) {
        m_parts->on_run_event(*this, RunEvent::exit);
    }
    if (m_parts->process) {
        // A failed finish prints its error, and the process ends with 1 whatever code `exit`
        // stored.
        if (auto restarted = m_parts->process->finish(); !restarted) {
            std::fprintf(stderr, "%s\n", restarted.error().c_str());
            return 1;
        }
    }
    return m_parts->exit_code;
}

Builder::Builder() : m_states(std::make_unique<commands::StateManager>()) {}
Builder::~Builder() = default;

Builder& Builder::facility(Facility facility) {
    // Duplicates are kept; `has` treats them as one.
    m_facilities.push_back(facility);
    return *this;
}

Builder& Builder::on_second_instance(SecondStartHandler handler) {
    m_second_instance = std::move(handler);
    return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
    m_invoke = std::move(handler);
    return *this;
}

Builder& Builder::setup(SetupHook hook) {
    m_setup = std::move(hook);
    return *this;
}

Builder& Builder::on_window_event(AppWindowEventHandler handler) {
    m_window_event = std::move(handler);
    return *this;
}

platform::Result<std::unique_ptr<App>> Builder::build(ShellSettings settings, LaunchOptions options) {
    auto parts = std::make_unique<App::Parts>();
    // The single-instance decision comes first: a second start needs no display.
    if (std::find(m_facilities.begin(), m_facilities.end(), Facility::single_instance) !=
        m_facilities.end()) {
        // The callback holds a raw pointer to the parts. It forwards only once the App constructor
        // has set `app`, and stops once the destructor clears it.
        auto instance = SingleInstance::acquire(
            options.args, [raw = parts.get()](std::vector<std::string> args, std::string cwd) {
                if (raw->app != nullptr) {
                    raw->app->second_instance(std::move(args), std::move(cwd));
                }
            });
        if (!instance) {
            return platform::fail(std::move(instance).error());
        }
        if ((*instance)->role() == InstanceRole::secondary) {
            // A secondary start ends here with code 0, before GTK is initialised.
            platform::exit_process(0);
        }
        parts->single_instance = std::move(instance).value();
    }
    // Passing null argc and argv means GTK reads no command-line options of its own.
    if (!gtk_init_check(nullptr, nullptr)) {
        return platform::fail("cannot open display: " + tried_display_name());
    }
    // Prefers the system's path of the running executable. The fallback makes the first argument
    // absolute against the current folder. When both fail, the path stays empty; with an error,
    // `absolute` yields an empty path.
    if (auto program = platform::executable_path()) {
        parts->installed_program = std::move(*program);
    } else if (!options.args.empty()) {
        std::error_code ignored;
        parts->installed_program = std::filesystem::absolute(options.args.front(), ignored);
    }
    // After this, the builder's facilities, handlers and state manager have all been moved into
    // the App.
    parts->facilities = std::move(m_facilities);
    parts->options = std::move(options);
    parts->invoke = std::move(m_invoke);
    parts->setup = std::move(m_setup);
    parts->window_event = std::move(m_window_event);
    parts->second_instance = std::move(m_second_instance);
    // Plain `new` because the constructor is private and only `Builder`, a friend, can reach it.
    return std::unique_ptr<App>(new App(std::move(settings), std::move(m_states), std::move(parts)));
}

}  // namespace tavrune::shell
