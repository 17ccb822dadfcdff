/*
 * Turns the build-time macro TAVRUNE_UPDATER_CA_FILE into a path; the macro must be defined when
 * this file is compiled.
 */
#include "update/build_settings.h"

namespace tavrune::update {

std::filesystem::path configured_ca_file() {
    return std::filesystem::path(TAVRUNE_UPDATER_CA_FILE);
}

}  // namespace tavrune::update
