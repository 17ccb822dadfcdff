#pragma once

// What the updater's and the process's command sets need from the shell: the way back to the page
// for one request, and a place to run work off the main thread.

#include <cstdint>
#include <functional>
#include <string>

#include "platform/result.h"

namespace tavrune::update {

// The way back to the page for one request. Calls may come from any thread; the shell delivers
// them to the page in the order they were made and never waits for the main thread.
class CommandReply {
public:
    virtual ~CommandReply() = default;
    // Calls the page's channel callback `channel` with the JSON text `message`.
    virtual void channel_message(std::uint32_t channel, std::string message) = 0;
    // Ends the request with the JSON text `value`.
    virtual void resolve(std::string value) = 0;
    // Ends the request with the error text `text`.
    virtual void reject(std::string text) = 0;
};

// Runs work on a thread other than the main thread, so that the window never waits for it.
class BackgroundRunner {
public:
    virtual ~BackgroundRunner() = default;
    // Takes `work` to run it later, or refuses it with a text saying why; refused work is dropped
    // without having run, and never runs on the calling thread.
    virtual platform::Status run(std::function<void()> work) = 0;
};

}  // namespace tavrune::update
