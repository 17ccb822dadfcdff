#pragma once

// One running instance per user session. The first start owns the application identifier on
// the session bus; a later start hands its arguments and current folder to it and ends.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/result.h"

namespace tavrune::shell {

namespace detail {
struct InstanceState;
}

enum class InstanceRole {
    // The only instance: go on starting.
    primary,
    // Another instance runs; this start was handed to it (or could not be, with a warning in
    // the log output). End with exit code 0.
    secondary,
};

// The primary's callback for each later start: its arguments (program path first) and its
// current folder (empty when it could not be determined).
using SecondInstanceHandler = std::function<void(std::vector<std::string> args, std::string cwd)>;

// How long a start waits for the bus to say who owns the identifier, and for the running
// instance to take the hand-over.
inline constexpr std::chrono::milliseconds name_request_timeout{1000};
inline constexpr std::chrono::milliseconds hand_over_timeout{10000};

class SingleInstance {
public:
    // Decides this process's role. Call on the main thread before the event loop runs: the
    // primary calls `on_second_instance` from the main loop of the thread that called this.
    // A secondary hands `args` and the current folder over before this returns; without a
    // session bus, or when the bus does not answer in time, the process is the primary. Fails
    // only when the hand-over method cannot be exported.
    static platform::Result<std::unique_ptr<SingleInstance>> acquire(
        const std::vector<std::string>& args, SecondInstanceHandler on_second_instance);

    // Releases the identifier.
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    InstanceRole role() const;

    // Gives the identifier up and takes no more hand-overs, so that a program started from now
    // on becomes the primary (a restart). Waits for the bus to confirm, within the name
    // request's bound. Does nothing a second time, or for a secondary.
    void release();

private:
    explicit SingleInstance(std::unique_ptr<detail::InstanceState> state);
    std::unique_ptr<detail::InstanceState> m_state;
};

}  // namespace tavrune::shell
