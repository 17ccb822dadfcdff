/*
 * Registers the command that opens a URL with the system's default handler, but only after the
 * `allows` predicate accepts it. A missing or non-text url, a refused url and a failed launch each
 * reject the call with a message; a successful launch resolves with null.
 */
#include <gio/gio.h>

#include "shell/shell_commands.h"
#include "text/command_args.h"

namespace tavrune::shell {

void add_opener_commands(CommandSets& sets, std::function<bool(std::string_view url)> allows) {
    sets.add("plugin:opener|open_url", [allows = std::move(allows)](nlohmann::json payload,
                                                                    const PendingCall& call) {
        // A url that is there but no text is answered as missing too.
        const text::CommandArgs args("open_url", payload);
        const auto url = args.text_or_missing("url");
        if (!url) {
            call.reject(url.error());
            return;
        }
        const std::string& address = *url;
        // The predicate sees exactly the text that the launcher is given next.
        if (!allows(address)) {
            call.reject("Not allowed to open url " + address);
            return;
        }
        g_autoptr(GError) error = nullptr;
        if (!g_app_info_launch_default_for_uri(address.c_str(), nullptr, &error)) {
            // The rejection carries GError's message when there is one, and a fixed text
            // otherwise.
            call.reject(error != nullptr ? error->message : "the system has no handler for this address");
            return;
        }
        call.resolve("null");
    });
}

}  // namespace tavrune::shell
