/*
 * Connects the page's updater and process commands to their handlers. Each registered name passes
 * its JSON payload to the matching method, together with a CallReply that sends results back
 * through the call that arrived. Updater calls share ownership of their reply, so the updater can
 * keep it after the command returns. Process calls lend a reply that lives only while the handler
 * runs.
 */
#include "shell/shell_commands.h"

namespace tavrune::shell {

namespace {

// One call's way back to the page, for the updater's and the process's commands.
class CallReply final : public update::CommandReply {
public:
    // Keeps its own copy of the call, so the reply does not depend on the registry's reference.
    explicit CallReply(PendingCall call) : m_call(std::move(call)) {}

    void channel_message(std::uint32_t channel, std::string message) override {
        m_call.send_to_channel(channel, std::move(message));
    }
    void resolve(std::string value) override { m_call.resolve(std::move(value)); }
    void reject(std::string text) override { m_call.reject(text); }

private:
    PendingCall m_call;
};

}  // namespace

void add_updater_commands(CommandSets& sets, update::UpdaterCommands& updater) {
    // The lambdas capture the updater by reference, so it must outlive the command set.
    sets.add("plugin:updater|check", [&updater](nlohmann::json payload, const PendingCall& call) {
        updater.check(payload, std::make_shared<CallReply>(call));
    });
    sets.add("plugin:updater|download_and_install",
             [&updater](nlohmann::json payload, const PendingCall& call) {
                 updater.download_and_install(payload, std::make_shared<CallReply>(call));
             });
}

void add_process_commands(CommandSets& sets, update::ProcessCommands& process) {
    sets.add("plugin:process|restart", [&process](nlohmann::json payload, const PendingCall& call) {
        CallReply reply(call);
        process.restart(payload, reply);
    });
    sets.add("plugin:process|exit", [&process](nlohmann::json payload, const PendingCall& call) {
        CallReply reply(call);
        process.exit(payload, reply);
    });
}

}  // namespace tavrune::shell
