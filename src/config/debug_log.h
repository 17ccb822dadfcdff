#pragma once

#include <string_view>

namespace tavrune::config {

// Appends `message` and a line feed to "tavrune-debug.log" beside the executable. The file is
// opened and closed on every call; every failure is ignored.
void debug_log(std::string_view message);

}  // namespace tavrune::config
