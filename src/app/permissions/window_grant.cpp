/*
 * Builds the single grant for window "main" on own pages: six sets' default sets and no web-view
 * patterns.
 */
#include "app/permissions/window_grant.h"

namespace tavrune::app {

WindowGrant main_window_grant() {
    WindowGrant grant;
    grant.identifier = "main-window";
    grant.description = "what the program's own page in the main window may call";
    grant.pages = CallerPage::own;
    grant.windows = {"main"};
    // The five window permissions are ones that core:window's default set leaves out;
    // start_dragging stays ungranted.
    grant.permissions = {
        "core:default",
        "autostart:default",
        "dialog:default",
        "opener:default",
        "process:default",
        "updater:default",
        "core:window:allow-close",
        "core:window:allow-hide",
        "core:window:allow-minimize",
        "core:window:allow-set-title",
        "core:window:allow-show",
    };
    return grant;
}

}  // namespace tavrune::app
