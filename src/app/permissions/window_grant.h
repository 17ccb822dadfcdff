#pragma once

// The program's own grant of shell permissions to its window.

#include <string>
#include <vector>

namespace tavrune::app {

// Which pages a grant covers, and where a call comes from.
enum class CallerPage { own, foreign };

struct WindowGrant {
    std::string identifier;
    std::string description;
    CallerPage pages = CallerPage::own;
    std::vector<std::string> windows;   // glob patterns over window labels
    std::vector<std::string> webviews;  // glob patterns over web-view labels
    // "set:permission": a permission of a set, or a set's default set ("core:default").
    std::vector<std::string> permissions;
};

// The grant to the window "main": the default sets of "core", "autostart", "dialog", "opener",
// "process" and "updater", and five window commands one by one.
WindowGrant main_window_grant();

}  // namespace tavrune::app
