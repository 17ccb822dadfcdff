/*
 * Builds a throwaway folder tree for one driver and the environment that points the driver at it.
 * The members are initialized in declaration order, so dir exists before the three paths derived
 * from it; the constructor then creates those folders. env fills in the XDG data, XDG config and
 * HOME variables, sets the two others empty, and then applies extra on top, so a caller's entry
 * replaces a default. start launches a DriverSession with that environment, by default on the
 * command driver binary.
 */
#pragma once

// A temporary home for one driver: its own data, configuration and home folders, so nothing
// touches the real user's files.

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "driver_session.h"
#include "support/temp_dir.h"

namespace tavrune::test {

inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// trunc replaces any earlier content whole, instead of writing over part of it.
inline void write_text(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

struct Sandbox {
    TempDir dir;
    std::filesystem::path data_home = dir.path() / "data";
    std::filesystem::path config_home = dir.path() / "config";
    std::filesystem::path home = dir.path() / "home";

    Sandbox() {
        std::filesystem::create_directories(data_home);
        std::filesystem::create_directories(config_home);
        std::filesystem::create_directories(home);
    }

    // The per-user data folder of the application.
    std::filesystem::path app_folder() const { return data_home / "com.vexlo.tavrune"; }
    std::filesystem::path autostart_entry() const { return config_home / "autostart" / "Tavrune.desktop"; }

    std::map<std::string, std::string> env(std::map<std::string, std::string> extra = {}) const {
        std::map<std::string, std::string> values{
            {"XDG_DATA_HOME", data_home.string()},
            {"XDG_CONFIG_HOME", config_home.string()},
            {"HOME", home.string()},
            {"TAVRUNE_LOG", ""},
            {"NO_COLOR", ""},
        };
        // Extra entries are applied last, so one with the same key replaces the default value.
        for (auto& [key, value] : extra) values[key] = value;
        return values;
    }

    // COMMAND_DRIVER is a path given to the compiler; tests pass another exe, or extra variables,
    // only when they need them.
    std::unique_ptr<DriverSession> start(const std::filesystem::path& exe = COMMAND_DRIVER,
                                         std::map<std::string, std::string> extra = {}) const {
        return std::make_unique<DriverSession>(exe, env(std::move(extra)));
    }
};

}  // namespace tavrune::test
