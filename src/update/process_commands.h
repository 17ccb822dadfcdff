#pragma once

// The shell's "process" command set without a display: "plugin:process|restart" {} and
// "plugin:process|exit" {code}. Neither answers when it succeeds: the process ends.

#include <filesystem>

#include <nlohmann/json.hpp>

#include "platform/result.h"
#include "update/command_reply.h"

namespace tavrune::update {

// What ending and restarting the process needs from the shell; called on the main thread.
class ProcessHost {
public:
    virtual ~ProcessHost() = default;
    // Gives up the single-instance name and returns once it is released, so that a program
    // started next becomes the first instance instead of handing over to this one.
    virtual void release_instance_name() = 0;
    // Starts `program` as a process of its own, without arguments. By default a detached child.
    virtual Status start_program(const std::filesystem::path& program);
    // Asks the event loop to end; the process then ends with `code`.
    virtual void exit_loop(int code) = 0;
};

class ProcessCommands {
public:
    // `program` is the installed program's path as it was when the process started.
    ProcessCommands(std::filesystem::path program, ProcessHost& host);

    // Releases the single-instance name, starts the installed program and ends through the loop
    // with code 0. A program that cannot be started is reported before the name is given up.
    void restart(const nlohmann::json& payload, CommandReply& reply);
    // Ends through the loop with `code` (0 when absent).
    void exit(const nlohmann::json& payload, CommandReply& reply);

private:
    std::filesystem::path m_program;
    ProcessHost& m_host;
};

}  // namespace tavrune::update
