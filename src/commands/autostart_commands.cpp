/*
 * Wraps the three logon-start operations as command bodies: success answers the JSON text null or
 * a boolean, and a failure's message passes on unchanged as the error text.
 */
#include "commands/autostart.h"
#include "commands/commands.h"

namespace tavrune::commands {

BodyResult enable_autostart_command() {
    if (auto done = enable_autostart(); !done) {
        return platform::fail(done.error());
    }
    return std::string("null");
}

BodyResult disable_autostart_command() {
    if (auto done = disable_autostart(); !done) {
        return platform::fail(done.error());
    }
    return std::string("null");
}

BodyResult is_autostart_enabled_command() {
    return std::string(is_autostart_enabled() ? "true" : "false");
}

}  // namespace tavrune::commands
