#include "update/process_commands.h"

#include "platform/spawn.h"
#include "text/utf8.h"
#include "update/command_args.h"

namespace tavrune::update {

Status ProcessHost::start_program(const std::filesystem::path& program) {
    auto started = platform::spawn_program(program, {});
    if (!started) {
        return fail(started.error());
    }
    return {};
}

ProcessCommands::ProcessCommands(std::filesystem::path program, ProcessHost& host)
    : m_program(std::move(program)), m_host(host) {}

void ProcessCommands::restart(const nlohmann::json&, CommandReply& reply) {
    const auto failure = [&](const std::string& reason) {
        reply.reject(utf8::utf8_lossy("cannot restart with " + m_program.string() + ": " + reason));
    };
    if (auto usable = platform::check_executable(m_program); !usable) {
        failure(usable.error());
        return;
    }
    m_host.release_instance_name();
    if (auto started = m_host.start_program(m_program); !started) {
        // FIXME: the name stays released; a start after this becomes a second first instance.
        failure(started.error());
        return;
    }
    m_host.exit_loop(0);
}

void ProcessCommands::exit(const nlohmann::json& payload, CommandReply& reply) {
    const auto code = optional_i32(payload, "exit", "code");
    if (!code) {
        reply.reject(code.error());
        return;
    }
    m_host.exit_loop(code->value_or(0));
}

}  // namespace tavrune::update
