/*
 * Registers the app commands "version" and "shell_version". Each answer is written as JSON text
 * once, at registration, and every call then resolves with that same stored text.
 */
#include "config/json_writer.h"
#include "shell/shell_commands.h"

namespace tavrune::shell {

void add_app_commands(CommandSets& sets, std::string version, std::string shell_version) {
    std::string version_json;
    json::write_string(version_json, version);
    std::string shell_version_json;
    json::write_string(shell_version_json, shell_version);
    sets.add("plugin:app|version",
             [version_json](nlohmann::json, const PendingCall& call) { call.resolve(version_json); });
    sets.add("plugin:app|shell_version", [shell_version_json](nlohmann::json, const PendingCall& call) {
        call.resolve(shell_version_json);
    });
}

}  // namespace tavrune::shell
