#include "update/updater_commands.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "text/command_args.h"
#include "text/utf8.h"

namespace tavrune::update {

namespace {

using nlohmann::ordered_json;

constexpr std::string_view download_command = "download_and_install";

// Sends the download's progress to the page's channel, in order, before the request's answer.
class ChannelObserver : public DownloadObserver {
public:
    ChannelObserver(CommandReply& reply, std::uint32_t channel) : m_reply(reply), m_channel(channel) {}

    void started(std::optional<std::uint64_t> content_length) override {
        ordered_json data = {{"contentLength", nullptr}};
        if (content_length) {
            data["contentLength"] = *content_length;
        }
        send({{"event", "Started"}, {"data", std::move(data)}});
    }
    void progress(std::size_t chunk_length) override {
        send({{"event", "Progress"}, {"data", {{"chunkLength", chunk_length}}}});
    }
    void finished() override { send({{"event", "Finished"}}); }

private:
    void send(const ordered_json& message) { m_reply.channel_message(m_channel, message.dump()); }

    CommandReply& m_reply;
    std::uint32_t m_channel;
};

void reject(CommandReply& reply, std::string_view text) {
    // Texts from the network or the archive may hold any bytes; the page gets valid UTF-8.
    reply.reject(text::utf8_lossy(text));
}

}  // namespace

struct UpdaterCommands::Shared {
    UpdaterSettings settings;
    std::filesystem::path program;

    std::mutex mutex;
    std::map<std::uint32_t, AvailableUpdate> updates;
    std::uint32_t next_id = 1;
    std::uint64_t generation = 0;  // counts resets, so that a check begun before one registers nothing

    // One installation at a time, so that two never mix their files. Downloads run side by side:
    // a slow one never holds up another.
    std::mutex install_mutex;
};

UpdaterCommands::UpdaterCommands(UpdaterSettings settings, std::filesystem::path program,
                                 BackgroundRunner& runner)
    : m_shared(std::make_shared<Shared>()), m_runner(runner) {
    m_shared->settings = std::move(settings);
    m_shared->program = std::move(program);
}

UpdaterCommands::~UpdaterCommands() = default;

void UpdaterCommands::check(const nlohmann::json&, std::shared_ptr<CommandReply> reply) {
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(m_shared->mutex);
        generation = m_shared->generation;
    }
    m_runner.run([shared = m_shared, reply = std::move(reply), generation] {
        try {
            auto found = check_for_update(shared->settings);
            if (!found) {
                reject(*reply, found.error());
                return;
            }
            if (!*found) {
                reply->resolve("null");
                return;
            }
            std::uint32_t id = 0;
            const std::string version = (*found)->version;
            {
                std::lock_guard lock(shared->mutex);
                id = shared->next_id++;
                if (shared->generation == generation) {
                    shared->updates.emplace(id, std::move(**found));
                }
            }
            reply->resolve(ordered_json{{"id", id}, {"version", version}}.dump());
        } catch (const std::exception& error) {
            reject(*reply, std::string("the update check failed: ") + error.what());
        } catch (...) {
            reject(*reply, "the update check failed");
        }
    });
}

void UpdaterCommands::download_and_install(const nlohmann::json& payload,
                                           std::shared_ptr<CommandReply> reply) {
    const text::CommandArgs args(download_command, payload);
    const auto id = args.required_u32("update");
    if (!id) {
        reject(*reply, id.error());
        return;
    }
    const auto channel = args.required_u32("onEvent");
    if (!channel) {
        reject(*reply, channel.error());
        return;
    }
    std::optional<AvailableUpdate> update;
    {
        std::lock_guard lock(m_shared->mutex);
        if (auto found = m_shared->updates.find(*id); found != m_shared->updates.end()) {
            update = std::move(found->second);
            m_shared->updates.erase(found);
        }
    }
    if (!update) {
        reject(*reply, "there is no update with the id " + std::to_string(*id) +
                           " (it was already used, or the page has been reloaded since the check)");
        return;
    }
    m_runner.run(
        [shared = m_shared, reply = std::move(reply), update = std::move(*update), channel = *channel] {
            try {
                ChannelObserver observer(*reply, channel);
                const auto package = download_verified_package(shared->settings, update, observer);
                if (!package) {
                    reject(*reply, package.error());
                    return;
                }
                platform::Status installed;
                {
                    std::lock_guard lock(shared->install_mutex);
                    installed = install_verified_package(shared->settings, *package, shared->program);
                }
                if (!installed) {
                    reject(*reply, installed.error());
                    return;
                }
                reply->resolve("null");
            } catch (const std::exception& error) {
                reject(*reply, std::string("the update failed: ") + error.what());
            } catch (...) {
                reject(*reply, "the update failed");
            }
        });
}

void UpdaterCommands::reset() {
    std::lock_guard lock(m_shared->mutex);
    m_shared->updates.clear();
    ++m_shared->generation;
}

}  // namespace tavrune::update
