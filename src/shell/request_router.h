#pragma once

// Where each request of a page goes. Every call is checked first: only the program's own page
// in the window "main" may call anything. The program's commands then go to the command
// handler; "plugin:" commands go through the permission check to the shell's command sets.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "commands/command_request.h"
#include "shell/command_sets.h"
#include "shell/page_road.h"

namespace tavrune::shell {

// The program's command handler: false, with nothing answered, when it does not know the name.
using ProgramCommands = std::function<bool(commands::CommandRequest request, const PendingCall& call)>;
using AccessCheck = std::function<std::optional<std::string>(std::string_view key,
                                                             std::string_view window_label, bool own_page)>;

// The window label whose page may call commands.
inline constexpr std::string_view command_window = "main";

struct RouterConfig {
    std::string window_label;
    std::string origin;  // "<scheme>://<host>" of the program's own page
    ProgramCommands program;
    AccessCheck check_access;
    const CommandSets* sets = nullptr;
    std::shared_ptr<PageRoad> road;
};

class RequestRouter {
public:
    explicit RequestRouter(RouterConfig config) : m_config(std::move(config)) {}

    // One request text of the page `page`, while the view shows `address`. A text that is no
    // envelope is dropped: it names no callback to answer.
    void handle(const std::string& page, std::string_view detail, std::string_view address) const;

private:
    RouterConfig m_config;
};

// Whether `address` lies in `origin` ("<scheme>://<host>").
bool in_origin(std::string_view address, std::string_view origin);

// "Command {} not allowed by ACL"
std::string not_allowed(std::string_view key);

}  // namespace tavrune::shell
