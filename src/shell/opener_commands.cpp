#include <gio/gio.h>

#include "shell/shell_commands.h"

namespace tavrune::shell {

void add_opener_commands(CommandSets& sets, std::function<bool(std::string_view url)> allows) {
    sets.add("plugin:opener|open_url", [allows = std::move(allows)](nlohmann::json payload,
                                                                    const PendingCall& call) {
        const auto url = payload.is_object() ? payload.find("url") : payload.end();
        if (!payload.is_object() || url == payload.end() || !url->is_string()) {
            call.reject(
                "invalid args `url` for command `open_url`: command open_url missing required key url");
            return;
        }
        const auto& address = url->get_ref<const std::string&>();
        if (!allows(address)) {
            call.reject("Not allowed to open url " + address);
            return;
        }
        g_autoptr(GError) error = nullptr;
        if (!g_app_info_launch_default_for_uri(address.c_str(), nullptr, &error)) {
            call.reject(error != nullptr ? error->message : "the system has no handler for this address");
            return;
        }
        call.resolve("null");
    });
}

}  // namespace tavrune::shell
