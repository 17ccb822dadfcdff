/*
 * Answers the version commands "plugin:app|version" and "plugin:app|shell_version" directly, each
 * as a JSON-encoded string. Any other name returns none and is left to the caller.
 */
#include "app/shell_commands.h"

#include <nlohmann/json.hpp>

#include "app/build_settings.h"

namespace tavrune::app {

std::optional<lib::CommandAnswer> dispatch_shell_command(const AppContext& context,
                                                         const lib::CommandRequest& request) {
    if (request.name == "plugin:app|version") {
        // Dumping a JSON string wraps the text in quotes and escapes it.
        return lib::CommandAnswer::ok(nlohmann::json(context.version_text).dump());
    }
    if (request.name == "plugin:app|shell_version") {
        return lib::CommandAnswer::ok(nlohmann::json(std::string(build_settings().shell_version)).dump());
    }
    return std::nullopt;
}

}  // namespace tavrune::app
