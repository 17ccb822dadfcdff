/*
 * Builds the settings of the program's one window, "main": the page index.html at a 1000 by 680
 * inner size, never smaller than 800 by 500. It starts centred, shown and focused, with the native
 * frame and the usual window controls. Every field not set here keeps the struct's default.
 */
#include "app/window_config.h"

namespace tavrune::app {

WindowConfig main_window_config() {
    WindowConfig window;
    window.label = "main";
    window.content = "index.html";
    window.title = "塔弗伦 Tavrune";
    window.width = 1000;
    window.height = 680;
    window.min_width = 800;
    window.min_height = 500;
    window.center = true;
    window.create = true;
    window.visible = true;
    window.focus = true;
    window.focusable = true;
    window.resizable = true;
    window.maximizable = true;
    window.minimizable = true;
    window.closable = true;
    window.decorations = true;
    window.shadow = true;
    window.drag_drop_enabled = true;
    window.browser_accelerator_keys = true;
    window.autofill = true;
    return window;
}

}  // namespace tavrune::app
