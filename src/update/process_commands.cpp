/*
 * Carries out the restart and exit commands, each by asking the host to end the event loop. A
 * restart also sets a flag. `finish` reads that flag once the loop has ended, releases the
 * single-instance name and then starts the saved program with the saved arguments.
 */
#include "update/process_commands.h"

#include "platform/spawn.h"
#include "text/command_args.h"
#include "text/utf8.h"

namespace tavrune::update {

platform::Status ProcessHost::start_program(const std::filesystem::path& program,
                                            const std::vector<std::string>& args) {
    // The new program starts once this process has ended and let go of all it held.
    auto started = platform::spawn_program_after_exit(program, args);
    if (!started) {
        return platform::fail(started.error());
    }
    return {};
}

ProcessCommands::ProcessCommands(std::filesystem::path program, std::vector<std::string> args,
                                 ProcessHost& host)
    : m_program(std::move(program)), m_args(std::move(args)), m_host(host) {}

std::string ProcessCommands::cannot_restart(const std::string& reason) const {
    return text::utf8_lossy("cannot restart with " + m_program.string() + ": " + reason);
}

void ProcessCommands::restart(const nlohmann::json&, CommandReply& reply) {
    // The program is checked while the process still runs, so a restart that could not follow is
    // refused with a reason instead of ending the process.
    if (auto usable = platform::check_executable(m_program); !usable) {
        reply.reject(cannot_restart(usable.error()));
        return;
    }
    m_restart = true;
    m_host.exit_loop(0);
}

void ProcessCommands::exit(const nlohmann::json& payload, CommandReply& reply) {
    const auto code = text::CommandArgs("exit", payload).optional_i32("code");
    if (!code) {
        reply.reject(code.error());
        return;
    }
    m_host.exit_loop(code->value_or(0));
}

platform::Status ProcessCommands::finish() {
    if (!m_restart) {
        return {};
    }
    // Cleared before the start, so a second call to finish starts nothing more.
    m_restart = false;
    m_host.release_instance_name();
    if (auto started = m_host.start_program(m_program, m_args); !started) {
        return platform::fail(cannot_restart(started.error()));
    }
    return {};
}

}  // namespace tavrune::update
