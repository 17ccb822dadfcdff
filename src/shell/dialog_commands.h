#pragma once

// The shell's message boxes, the one command set that needs the toolkit.

#include <gtk/gtk.h>

#include <functional>

#include "shell/command_sets.h"

namespace tavrune::shell {

// "plugin:dialog|message": a native message box over the window that `parent` gives at the
// moment of the call; answers once the box is closed, true when it was closed with Ok.
void add_dialog_commands(CommandSets& sets, std::function<GtkWindow*()> parent);

// The title of every message box.
inline constexpr const char* message_box_title = "塔弗伦 Tavrune";

}  // namespace tavrune::shell
