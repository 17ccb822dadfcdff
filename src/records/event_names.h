#pragma once

#include <string_view>

namespace tavrune::records {

// The events the back end sends to the page.
inline constexpr std::string_view probe_event_name = "tavrune-probe";
inline constexpr std::string_view target_status_event_name = "tavrune-target-status";
inline constexpr std::string_view alert_event_name = "tavrune-alert";
inline constexpr std::string_view trace_event_name = "tavrune-trace";

}  // namespace tavrune::records
