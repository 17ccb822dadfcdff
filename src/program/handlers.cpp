#include "program/handlers.h"

#include "commands/setup_steps.h"

namespace tavrune::program {

namespace {

constexpr std::string_view main_label = "main";

// Iconified first, a hidden window is mapped straight into the minimized state; for a shown one
// `show` does nothing.
void show_minimized(shell::Window& window) {
    (void)window.minimize();
    (void)window.show();
}

}  // namespace

// Hidden only while a tray host shows the icon that brings it back, else minimized: a hidden
// window with no tray icon on screen would be lost until the next start. Some watchers never
// tell of a host that dies, so the watcher is asked first; the window stays as it is until it
// answers.
void on_main_window_event(shell::App& app, shell::Window& window, shell::WindowEvent& event) {
    if (event.kind() != shell::WindowEvent::Kind::close_requested || window.label() != main_label) {
        return;
    }
    event.prevent_close();
    app.confirm_tray_hosted([&app](bool hosted) {
        shell::Window* main = app.window(main_label);
        if (main == nullptr) {
            return;
        }
        if (hosted) {
            (void)main->hide();
        } else {
            show_minimized(*main);
        }
    });
}

void on_tray_hosted(shell::App& app, bool hosted) {
    shell::Window* main = app.window(main_label);
    if (hosted || main == nullptr || main->visible() || app.tray_hosted()) {
        return;
    }
    show_minimized(*main);
}

void on_second_instance(shell::App& app, const std::vector<std::string>&, const std::string&) {
    shell::Window* main = app.window(main_label);
    if (main == nullptr) {
        return;
    }
    // Every error is ignored, and the next step is still tried.
    (void)main->show();
    (void)main->unminimize();
    (void)main->set_focus();
}

void on_run_event(shell::App&, shell::RunEvent event) {
    if (event == shell::RunEvent::exit) {
        commands::log_exited();
    }
}

namespace {

void show_and_focus(shell::App& app) {
    shell::Window* main = app.window(main_label);
    if (main == nullptr) {
        return;
    }
    (void)main->show();
    (void)main->set_focus();
}

}  // namespace

void on_tray_menu_event(shell::App& app, std::string_view item_id) {
    if (item_id == "show") {
        show_and_focus(app);
    } else if (item_id == "quit") {
        // Nothing is stopped, joined or saved first.
        app.exit(0);
    }
}

void on_tray_icon_event(shell::App& app, TrayIconEvent event) {
    if (event == TrayIconEvent::activate) {
        show_and_focus(app);
    }
}

}  // namespace tavrune::program
