#pragma once

// The command bodies. Each gives the answer's compact JSON text or an error text; argument
// reading and answering are the dispatcher's.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/app_handle.h"
#include "config/app_state.h"
#include "platform/result.h"
#include "records/app_config.h"
#include "records/target_status.h"
#include "storage/db_state.h"

namespace tavrune::commands {

using BodyResult = platform::Result<std::string>;

// Configuration and targets. A change of the configuration is saved first and made current only
// once saved. `update_target_status` takes the page's statuses and keeps nothing: it answers null.
BodyResult get_config(config::AppState& state);
BodyResult save_config(const AppHandle& app, records::AppConfig next);
BodyResult add_target(const AppHandle& app, records::TargetConfig target);
BodyResult update_target(const AppHandle& app, records::TargetConfig target);
BodyResult remove_target(const AppHandle& app, const std::string& target_id);
BodyResult list_targets(config::AppState& state);
BodyResult update_target_status(config::AppState& state, std::vector<records::TargetStatus> statuses);

// History, newest first; an empty array whenever the history cannot be read.
inline constexpr std::uint32_t default_event_limit = 100;
inline constexpr std::uint32_t default_probe_result_limit = 200;
BodyResult get_events(storage::DbState& db, const std::optional<std::string>& target_id, std::uint32_t limit);
BodyResult get_probe_results(storage::DbState& db, const std::string& target_id, std::uint32_t limit);

// Monitoring and the route trace.
inline constexpr std::uint64_t test_probe_timeout_ms = 3000;
inline constexpr std::uint8_t default_max_hops = 15;
BodyResult start_monitoring(const AppHandle& app);
BodyResult stop_monitoring(const AppHandle& app);
BodyResult is_monitoring(const AppHandle& app);
BodyResult test_probe(const records::TargetConfig& target);
BodyResult run_trace_once(const records::TargetConfig& target, std::uint8_t max_hops);
BodyResult start_trace(const AppHandle& app, records::TargetConfig target, std::uint8_t max_hops);
BodyResult stop_trace(const AppHandle& app);

// Start at logon.
BodyResult enable_autostart_command();
BodyResult disable_autostart_command();
BodyResult is_autostart_enabled_command();

}  // namespace tavrune::commands
