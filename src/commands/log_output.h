#pragma once

// The process-wide log output: one text line per record on standard output (UTC time stamp,
// level, target, message), filtered by the directives of the log-filter variable.

#include <cstdio>
#include <string_view>

#include "commands/log_filter.h"
#include "platform/result.h"

namespace tavrune::commands {

// The environment variable holding the filter directives.
inline constexpr const char* log_filter_variable = "TAVRUNE_LOG";

// The target of the program's own records.
inline constexpr std::string_view lib_log_target = "tavrune_lib";

struct LogOutputSettings {
    LogFilter filter;
    bool colours = true;
};

// Reads `NO_COLOR`, then the log-filter variable (absent counts as empty), and builds the
// settings. Writes one warning to `warnings` for every directive it skips as invalid.
LogOutputSettings log_settings_from_environment(std::FILE* warnings = stderr);

// Installs the output once for the whole process; a second install fails.
platform::Status install_log_output(LogOutputSettings settings);

// The setup step: the settings from the environment, installed.
platform::Status install_log_output_from_environment();

// Whether a record would be written; false while no output is installed.
bool log_enabled(std::string_view target, LogLevel level);

// Writes one record when the filter lets it through; does nothing while no output is installed.
void log_record(std::string_view target, LogLevel level, std::string_view message);

}  // namespace tavrune::commands
