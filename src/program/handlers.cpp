#include "program/handlers.h"

#include "commands/setup_steps.h"

namespace tavrune::program {

namespace {

constexpr std::string_view main_label = "main";

// Hidden while a tray host shows the icon that brings it back, else minimized: a hidden window
// with no tray icon on screen would be lost until the next start. Iconified first, a hidden
// window is mapped straight into the minimized state; for a shown one `show` does nothing.
void put_away(shell::App& app, shell::Window& window) {
    if (app.tray_hosted()) {
        (void)window.hide();
        return;
    }
    (void)window.minimize();
    (void)window.show();
}

}  // namespace

void on_main_window_event(shell::App& app, shell::Window& window, shell::WindowEvent& event) {
    if (event.kind() != shell::WindowEvent::Kind::close_requested || window.label() != main_label) {
        return;
    }
    event.prevent_close();
    put_away(app, window);
}

void on_tray_hosted(shell::App& app, bool hosted) {
    shell::Window* main = app.window(main_label);
    if (hosted || main == nullptr || main->visible()) {
        return;
    }
    put_away(app, *main);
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
