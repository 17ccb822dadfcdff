/*
 * Answers the two version commands by exact key match, each as a JSON-encoded string, and returns
 * no answer for every other key.
 */
#include "app/app_commands.h"

#include <nlohmann/json.hpp>

#include "app/build_settings.h"

namespace tavrune::app {

std::optional<commands::CommandAnswer> dispatch_shell_command(const AppContext& context,
                                                              const commands::CommandRequest& request) {
    if (request.name == "plugin:app|version") {
        return commands::CommandAnswer::ok(nlohmann::json(context.version_text).dump());
    }
    if (request.name == "plugin:app|shell_version") {
        return commands::CommandAnswer::ok(
            nlohmann::json(std::string(build_settings().shell_version)).dump());
    }
    // Any other key, including other "plugin:app|" names, falls through to the caller.
    return std::nullopt;
}

}  // namespace tavrune::app
