#pragma once

// The shell's "updater" command set without a display: "plugin:updater|check" and
// "plugin:updater|download_and_install". Both do their work through the BackgroundRunner and
// answer through the request's CommandReply.
//
// check {}                          answers null when no higher version is offered, else
//                                   {"id": handle, "version": text}
// download_and_install {update, onEvent}
//                                   `update` is a handle that check answered; `onEvent` the page's
//                                   channel. Sends {"event":"Started","data":{"contentLength":n|null}},
//                                   {"event":"Progress","data":{"chunkLength":n}} per chunk and
//                                   {"event":"Finished"} once the package has arrived, then answers
//                                   null once it is verified and installed.
//
// A handle is used once: download_and_install drops it whether it succeeds or not, and `reset`
// drops them all.

#include <filesystem>
#include <memory>

#include <nlohmann/json.hpp>

#include "update/command_reply.h"
#include "update/updater.h"

namespace tavrune::update {

class UpdaterCommands {
public:
    // `program` is the installed program's path as it was when the process started (once the file
    // has been replaced, the running process's own path names the deleted old file).
    UpdaterCommands(UpdaterSettings settings, std::filesystem::path program, BackgroundRunner& runner);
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
    BackgroundRunner& m_runner;
};

}  // namespace tavrune::update
