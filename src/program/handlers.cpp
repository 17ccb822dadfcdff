#include "program/handlers.h"

#include "commands/setup_steps.h"

namespace tavrune::program {

namespace {

constexpr std::string_view main_label = "main";

}  // namespace

void on_main_window_event(shell::App& app, shell::Window& window, shell::WindowEvent& event) {
    if (event.kind() != shell::WindowEvent::Kind::close_requested || window.label() != main_label) {
        return;
    }
    event.prevent_close();
    // A hidden window with no tray icon on screen would be lost until the next start.
    if (app.tray_hosted()) {
        (void)window.hide();
    } else {
        (void)window.minimize();
    }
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
