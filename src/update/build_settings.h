#pragma once

// Updater settings fixed when the program is built.

#include <filesystem>

namespace tavrune::update {

// The certificate file that the updater trusts instead of the system's certificates: set only by
// builds that test updates against a server of their own; empty otherwise.
std::filesystem::path configured_ca_file();

}  // namespace tavrune::update
