#pragma once

// The program's handlers of window, run and second-start events.

#include <string>
#include <vector>

#include "shell/application.h"

namespace tavrune::program {

// A close request of "main" is vetoed and the window hidden.
void on_main_window_event(shell::Window& window, shell::WindowEvent& event);

// "main" shown, unminimized and focused; the arguments and folder are not used.
void on_second_instance(shell::App& app, const std::vector<std::string>& args, const std::string& cwd);

// Logs "Tavrune exited" on the exit event; ignores every other event.
void on_run_event(shell::App& app, shell::RunEvent event);

// "main" shown and focused, not unminimized: the tray item "show" and a left click on the icon.
void show_main_window(shell::App& app);

}  // namespace tavrune::program
