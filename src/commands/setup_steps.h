#pragma once

// The start-up and setup steps that need no display. The program's start-up and setup hook run
// them between their debug-log lines; the headless command driver runs the same functions.

#include <filesystem>

#include "commands/state_manager.h"
#include "config/app_state.h"

namespace tavrune::commands {

// Hands the three states of start-up to `states`: `AppState` holding the defaults,
// `MonitorState` with both slots empty, `TraceState` not running.
void manage_startup_states(StateManager& states);

// Reads "config.json" (the defaults on any failure) and makes it the current configuration.
void load_configuration(config::AppState& state);

// The data folder: the portable folder when it exists, else the per-user application-data
// folder of the application, else the current folder; the configuration file's own choice.
std::filesystem::path data_folder();

// Creates the data folder when missing, opens "tavrune.db" in it with the schema applied and
// registers `DbState` holding the connection, or empty when the open failed. Nothing is
// reported either way.
void open_database_state(StateManager& states);

// The two information lines of the program's own on the log output.
void log_started();
void log_exited();

}  // namespace tavrune::commands
