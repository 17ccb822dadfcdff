#pragma once

namespace tavrune::shell {

// Routes the log messages of GLib, GTK and WebKit through the program's log filter and output,
// each with its log domain as the target. Called once, after the log output is installed.
void route_toolkit_logs();

}  // namespace tavrune::shell
