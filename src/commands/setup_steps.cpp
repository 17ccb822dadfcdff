/*
 * Registers the managed states, loads the configuration, opens the database and writes the start
 * and exit log lines, each step taking what it needs from its argument or the managed states.
 */
#include "commands/setup_steps.h"

#include "commands/log_output.h"
#include "config/config_file.h"
#include "monitor/monitor_state.h"
#include "platform/files.h"
#include "storage/database.h"
#include "storage/db_state.h"
#include "trace/trace_state.h"

namespace tavrune::commands {

// manage ignores a type already registered, so a second call keeps the first states.
void manage_startup_states(StateManager& states) {
    states.manage<config::AppState>();
    states.manage<monitor::MonitorState>();
    states.manage<trace::TraceState>();
}

void load_configuration(config::AppState& state) {
    state.replace(config::load_config_file());
}

std::filesystem::path data_folder() {
    auto folder = config::config_path().parent_path();
    // An empty parent falls back to the current folder.
    return folder.empty() ? std::filesystem::path(".") : folder;
}

void open_database_state(StateManager& states) {
    const auto folder = data_folder();
    // A folder that cannot be created is not reported: the open below fails instead.
    [[maybe_unused]] const platform::Status created = platform::create_folders(folder);
    auto db = std::make_shared<storage::DbState>();
    if (auto connection = storage::open_database(folder / "tavrune.db")) {
        db->connection.emplace(std::move(connection).value());
    }
    // Registered even when the open failed, then without a connection; if a DbState is already
    // managed, this one is dropped.
    states.manage_shared(std::move(db));
}

void log_started() {
    // Written only once the log output is installed and its filter passes info for this target;
    // the default filter of level error drops it.
    log_record(lib_log_target, LogLevel::info, "Tavrune started");
}

void log_exited() {
    log_record(lib_log_target, LogLevel::info, "Tavrune exited");
}

}  // namespace tavrune::commands
