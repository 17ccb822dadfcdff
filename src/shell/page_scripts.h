#pragma once

// The scripts the shell puts into every page at document start, top frame only.

#include <string>
#include <string_view>

namespace tavrune::shell {

// The script world of the bridge, out of reach of the page's own world and of every frame.
inline constexpr std::string_view bridge_world = "tavrune-bridge";
// The message handler the bridge script posts to, registered in the bridge's world only.
inline constexpr std::string_view bridge_handler = "tavrune";

// The bridge, in its own world: takes every request event of the page, posts it with the
// page's token to the handler, and dispatches replies whose token is its own.
std::string bridge_script();

struct PageFacilities {
    bool dialog = false;  // alert and confirm through native message boxes
    bool opener = false;  // new-window and Ctrl/Shift link clicks to the system's handler
};

// The facilities' script, in the page's own world; empty when there is none. Its requests use
// negative callback ids, so they never meet the page's own, which count up from 1.
std::string facilities_script(const PageFacilities& facilities);

}  // namespace tavrune::shell
