#pragma once

// The shell's "process" command set without a display: "plugin:process|restart" {} and
// "plugin:process|exit" {code}. Neither answers when it succeeds: the process ends.

#include <filesystem>
#include <string>
#include <vector>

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
    // Starts `program` with `args` after its path, as a process of its own, once this process
    // has ended.
    virtual platform::Status start_program(const std::filesystem::path& program,
                                           const std::vector<std::string>& args);
    // Asks the event loop to end; the process then ends with `code`.
    virtual void exit_loop(int code) = 0;
};

class ProcessCommands {
public:
    // `program` is the installed program's path as it was when the process started (once the file
    // has been replaced, the running process's own path names the deleted old file); `args` are
    // the arguments it was started with, after its path.
    ProcessCommands(std::filesystem::path program, std::vector<std::string> args, ProcessHost& host);

    // Ends through the loop with code 0, after which `finish` starts the installed program. A
    // program that cannot be started is reported and nothing ends.
    void restart(const nlohmann::json& payload, CommandReply& reply);
    // Ends through the loop with `code` (0 when absent).
    void exit(const nlohmann::json& payload, CommandReply& reply);

    // Called once the loop has ended and the windows are gone. After a restart, releases the
    // single-instance name and starts the installed program with the same arguments, so that the
    // new instance meets nothing of this one; fails with the reason when it cannot be started.
    platform::Status finish();

private:
    std::string cannot_restart(const std::string& reason) const;

    std::filesystem::path m_program;
    std::vector<std::string> m_args;
    ProcessHost& m_host;
    bool m_restart = false;
};

}  // namespace tavrune::update
