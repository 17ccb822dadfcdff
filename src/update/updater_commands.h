#pragma once

// The shell's "updater" command set without a display: "plugin:updater|check" and
// "plugin:updater|download_and_install". Checks and downloads do their work through a
// BackgroundRunner each (so that a download never waits behind checks) and answer through the
// request's CommandReply: every call gets exactly one answer, also when its runner refuses it.
//
// check {}                          answers null when no higher version is offered, else
//                                   {"id": handle, "version": text}
// download_and_install {update, onEvent}
//                                   `update` is a handle that check answered; `onEvent` the page's
//                                   channel. Sends {"event":"Started","data":{"contentLength":n|null}},
//                                   then {"event":"Progress","data":{"chunkLength":n}} for the bytes
//                                   received since the last one, at most one every
//                                   `progress_interval` whatever the speed (what arrived
//                                   before a pause is told within about a second), then
//                                   {"event":"Finished"} once the package has arrived, and
//                                   answers null once it is verified and installed. The chunk
//                                   lengths add up to the bytes received; a download that fails
//                                   sends the last of them before its answer. The package goes
//                                   to a file without a name beside `program`, never into
//                                   memory whole.
//
// A handle is used once: download_and_install drops it whether it succeeds or not (but not when
// its runner refuses it), and `reset` drops them all. Only the `kept_updates` newest handles are
// kept; an older one is unknown, as a used one is.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <utility>

#include <nlohmann/json.hpp>

#include "update/command_reply.h"
#include "update/updater.h"

namespace tavrune::update {

class UpdaterCommands {
public:
    static constexpr std::chrono::milliseconds progress_interval{100};
    static constexpr std::size_t kept_updates = 4;

    // `program` is the installed program's path as it was when the process started (once the file
    // has been replaced, the running process's own path names the deleted old file). Checks run on
    // `checks`, downloads and installations on `downloads`.
    UpdaterCommands(UpdaterSettings settings, std::filesystem::path program, BackgroundRunner& checks,
                    BackgroundRunner& downloads);
    // Checks and downloads on one runner.
    UpdaterCommands(UpdaterSettings settings, std::filesystem::path program, BackgroundRunner& runner)
        : UpdaterCommands(std::move(settings), std::move(program), runner, runner) {}
    ~UpdaterCommands();
    UpdaterCommands(const UpdaterCommands&) = delete;
    UpdaterCommands& operator=(const UpdaterCommands&) = delete;

    void check(const nlohmann::json& payload, std::shared_ptr<CommandReply> reply);
    void download_and_install(const nlohmann::json& payload, std::shared_ptr<CommandReply> reply);

    // The shell calls this when the main frame loads a new page: the handles of the old page are
    // dropped, also those of checks that are still running.
    void reset();

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
    BackgroundRunner& m_checks;
    BackgroundRunner& m_downloads;
};

}  // namespace tavrune::update
