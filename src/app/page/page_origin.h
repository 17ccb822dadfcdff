#pragma once

// The custom scheme that serves the embedded page, and the program's own origin under it.

#include <string_view>

#include "config/app_identity.h"

namespace tavrune::app {

// The identifier's last label: "com.vexlo.tavrune" serves its page as "tavrune:".
inline constexpr std::string_view page_scheme =
    config::app_identifier.substr(config::app_identifier.rfind('.') + 1);

// The page's origin; every address of the page starts with it, followed by "/" and a path.
inline constexpr std::string_view page_origin = "tavrune://localhost";

static_assert(page_origin.substr(0, page_scheme.size()) == page_scheme &&
              page_origin.substr(page_scheme.size(), 3) == "://");

}  // namespace tavrune::app
