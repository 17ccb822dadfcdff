#pragma once

// The shell's background runner: each piece of work gets a thread of its own, so that a slow
// download never holds up a check. Threads that have ended are joined when the next one starts.

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

#include "platform/thread.h"
#include "update/command_reply.h"

namespace tavrune::shell {

class WorkerThreads final : public update::BackgroundRunner {
public:
    WorkerThreads() = default;
    ~WorkerThreads() override;
    WorkerThreads(const WorkerThreads&) = delete;
    WorkerThreads& operator=(const WorkerThreads&) = delete;

    // Runs `work` on a new thread; when no thread can be started, runs it here.
    void run(std::function<void()> work) override;

private:
    struct Worker {
        platform::Thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    void join_ended();

    std::mutex m_mutex;
    std::list<Worker> m_workers;
};

}  // namespace tavrune::shell
