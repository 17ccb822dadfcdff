#pragma once

// The program's handlers of window, run and second-start events.

#include <string>
#include <string_view>
#include <vector>

#include "shell/application.h"

namespace tavrune::program {

// A close request of "main" is vetoed and the window hidden once the tray's watcher confirms
// that a tray host shows the tray icon that would bring it back; else (no host, or no answer
// within half a second) it is minimized.
void on_main_window_event(shell::App& app, shell::Window& window, shell::WindowEvent& event);

// A tray host came or went: once none shows the tray icon, a hidden "main" is shown minimized,
// as a close request leaves it then.
void on_tray_hosted(shell::App& app, bool hosted);

// "main" shown, unminimized and focused; the arguments and folder are not used.
void on_second_instance(shell::App& app, const std::vector<std::string>& args, const std::string& cwd);

// Logs "Tavrune exited" on the exit event; ignores every other event.
void on_run_event(shell::App& app, shell::RunEvent event);

// The tray menu: "show" shows and focuses "main"; "quit" ends the loop with exit code 0 at once.
void on_tray_menu_event(shell::App& app, std::string_view item_id);

enum class TrayIconEvent { activate };

// A primary click on the tray icon: "main" shown and focused, not unminimized.
void on_tray_icon_event(shell::App& app, TrayIconEvent event);

}  // namespace tavrune::program
