#pragma once

// Settings fixed when an executable is linked. The program takes them from the CMake cache; the
// update tests link builds of their own that point the updater at a server and key of theirs.

#include <string_view>

namespace tavrune::app {

struct BuildSettings {
    std::string_view version;             // the program's semantic version
    std::string_view shell_version;       // the version of this program's own desktop shell
    std::string_view updater_endpoint;    // the address of the update manifest (HTTPS only)
    std::string_view updater_public_key;  // Base64 of the minisign public-key file of packages
    std::string_view updater_ca_file;     // trusted instead of the system's certificates when set
};

// The settings this executable was linked with.
const BuildSettings& build_settings();

}  // namespace tavrune::app
