#pragma once

#include <string_view>

namespace tavrune::config {

// The application identifier: names the per-user data folder, the single-instance bus name and
// the custom scheme's origin.
inline constexpr std::string_view app_identifier = "com.vexlo.tavrune";

}  // namespace tavrune::config
