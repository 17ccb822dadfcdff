/*
 * Routes one page request. The envelope is parsed and a PendingCall is made for its callback and
 * error ids. The command then goes either through the access check to the shell's command sets or,
 * for the program's own commands, to the program's handler.
 */
#include "shell/request_router.h"

#include "shell/envelope.h"

namespace tavrune::shell {

bool in_origin(std::string_view address, std::string_view origin) {
    if (!address.starts_with(origin)) {
        return false;
    }
    const auto rest = address.substr(origin.size());
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

std::string not_allowed(std::string_view key) {
    return "Command " + std::string(key) + " not allowed by ACL";
}

void RequestRouter::handle(const std::string& page, std::string_view detail, std::string_view address) const {
    auto envelope = parse_envelope(detail);
    if (!envelope) {
        return;
    }
    // The call is built before any check, so every refusal below answers through the envelope's
    // error id.
    const PendingCall call(m_config.road, page, envelope->callback, envelope->error);
    const bool own_page = in_origin(address, m_config.origin);
    const bool is_shell_command = envelope->cmd.starts_with("plugin:");

    if (is_shell_command) {
        const auto refusal = m_config.check_access(envelope->cmd, m_config.window_label, own_page);
        if (refusal) {
            call.reject(*refusal);
            return;
        }
        if (!m_config.sets->call(envelope->cmd, std::move(envelope->payload), call)) {
            call.reject(command_not_found(envelope->cmd));
        }
        return;
    }

    // Program commands need both the program's own address and the window labelled main.
    // check_access is not consulted for them.
    if (!own_page || m_config.window_label != command_window) {
        call.reject(not_allowed(envelope->cmd));
        return;
    }
    // The name is copied because the command is moved into the request, and a refusal from a
    // handler that does not know the command still needs the name.
    const std::string name = envelope->cmd;
    if (!m_config.program(commands::CommandRequest{std::move(envelope->cmd), std::move(envelope->payload)},
                          call)) {
        call.reject(command_not_found(name));
    }
}

}  // namespace tavrune::shell
