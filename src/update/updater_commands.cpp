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
using Clock = std::chrono::steady_clock;

constexpr std::string_view download_command = "download_and_install";

// Sends the download's progress to the page's channel, in order, before the request's answer.
// The pieces that arrive are merged into at most one message per interval, however fast or in
// however small pieces they come: each message is a script the page runs.
class ChannelObserver : public DownloadObserver {
public:
    ChannelObserver(CommandReply& reply, std::uint32_t channel) : m_reply(reply), m_channel(channel) {}

    void started(std::optional<std::uint64_t> content_length) override {
        ordered_json data = {{"contentLength", nullptr}};
        if (content_length) {
            data["contentLength"] = *content_length;
        }
        send({{"event", "Started"}, {"data", std::move(data)}});
        m_last_sent = Clock::now();
    }
    void progress(std::size_t chunk_length) override {
        m_pending += chunk_length;
        if (interval_passed()) {
            send_rest();
        }
    }
    // What arrived just before the peer paused is told within about a second.
    void tick() override {
        if (interval_passed()) {
            send_rest();
        }
    }
    void finished() override {
        send_rest();
        send({{"event", "Finished"}});
    }

    // Sends what has arrived since the last message, if anything.
    void send_rest() {
        if (m_pending == 0) {
            return;
        }
        const std::uint64_t length = m_pending;
        m_pending = 0;
        send({{"event", "Progress"}, {"data", {{"chunkLength", length}}}});
        m_last_sent = Clock::now();
    }

private:
    bool interval_passed() const { return Clock::now() - m_last_sent >= UpdaterCommands::progress_interval; }
    void send(const ordered_json& message) { m_reply.channel_message(m_channel, message.dump()); }

    CommandReply& m_reply;
    std::uint32_t m_channel;
    std::uint64_t m_pending = 0;  // received, not yet told
    Clock::time_point m_last_sent = Clock::now();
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
    // The updates found, by handle; only the `kept_updates` newest (the highest handles).
    std::map<std::uint32_t, AvailableUpdate> updates;
    std::uint32_t next_id = 1;
    std::uint64_t generation = 0;  // counts resets, so that a check begun before one registers nothing

    // One installation at a time, so that two never mix their files. Downloads run side by side,
    // as many as the download runner runs at once (four with the program's pool); a further one
    // waits until one of those ends.
    std::mutex install_mutex;

    // Under `mutex`.
    void keep(std::uint32_t id, AvailableUpdate update) {
        updates.insert_or_assign(id, std::move(update));
        while (updates.size() > kept_updates) {
            updates.erase(updates.begin());
        }
    }
};

UpdaterCommands::UpdaterCommands(UpdaterSettings settings, std::filesystem::path program,
                                 BackgroundRunner& checks, BackgroundRunner& downloads)
    : m_shared(std::make_shared<Shared>()), m_checks(checks), m_downloads(downloads) {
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
    const auto taken = m_checks.run([shared = m_shared, reply, generation] {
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
                    shared->keep(id, std::move(**found));
                }
            }
            reply->resolve(ordered_json{{"id", id}, {"version", version}}.dump());
        } catch (const std::exception& error) {
            reject(*reply, std::string("the update check failed: ") + error.what());
        } catch (...) {
            reject(*reply, "the update check failed");
        }
    });
    if (!taken) {
        reject(*reply, taken.error());
    }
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
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(m_shared->mutex);
        generation = m_shared->generation;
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
    // Kept until the runner has taken the work: a refused download leaves its handle usable.
    auto shared_update = std::make_shared<AvailableUpdate>(std::move(*update));
    const auto taken = m_downloads.run([shared = m_shared, reply, shared_update, channel = *channel] {
        const AvailableUpdate taken_update = std::move(*shared_update);
        ChannelObserver observer(*reply, channel);
        std::optional<std::string> failure;
        try {
            const auto package = download_verified_package(shared->settings, taken_update,
                                                           shared->program.parent_path(), observer);
            if (!package) {
                failure = package.error();
            } else {
                std::lock_guard lock(shared->install_mutex);
                if (auto installed = install_verified_package(shared->settings, *package, shared->program);
                    !installed) {
                    failure = installed.error();
                }
            }
        } catch (const std::exception& error) {
            failure = std::string("the update failed: ") + error.what();
        } catch (...) {
            failure = "the update failed";
        }
        try {
            // The progress of the bytes that did arrive goes before the answer.
            observer.send_rest();
        } catch (...) {
        }
        if (failure) {
            reject(*reply, *failure);
        } else {
            reply->resolve("null");
        }
    });
    if (!taken) {
        {
            std::lock_guard lock(m_shared->mutex);
            if (m_shared->generation == generation) {
                m_shared->keep(*id, std::move(*shared_update));
            }
        }
        reject(*reply, taken.error());
    }
}

void UpdaterCommands::reset() {
    std::lock_guard lock(m_shared->mutex);
    m_shared->updates.clear();
    ++m_shared->generation;
}

}  // namespace tavrune::update
