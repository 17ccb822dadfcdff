#pragma once

// The configuration file "config.json" in the data folder: read once at start-up, rewritten
// whole on every change.

#include <filesystem>

#include "platform/result.h"
#include "records/app_config.h"

namespace tavrune::config {

// The portable data folder when it exists, else the per-user application-data folder of this
// application, else the current folder; joined with "config.json". Chosen anew on every call;
// creates nothing.
std::filesystem::path config_path();

// The file's configuration, or the defaults on any failure (unreadable, not UTF-8, not a
// configuration), without a word. The file is left as it is.
records::AppConfig load_config_file();
records::AppConfig load_config_file(const std::filesystem::path& path);

// Writes `config` in the pretty form, creating missing folders first. Failures are the system's
// text of the failing call; the old file then stays whole.
platform::Status save_config_file(const records::AppConfig& config);
platform::Status save_config_file(const std::filesystem::path& path, const records::AppConfig& config);

}  // namespace tavrune::config
