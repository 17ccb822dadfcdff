#pragma once

// A background runner with a bound: a few threads of its own take the work in the order it came,
// the rest waits in a queue. A worker ends as soon as it finds the queue empty, so a pool with
// nothing to do holds no thread.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <optional>

#include "platform/thread.h"
#include "update/command_reply.h"

namespace tavrune::update {

class WorkerPool final : public BackgroundRunner {
public:
    static constexpr std::size_t default_max_workers = 4;

    explicit WorkerPool(std::size_t max_workers = default_max_workers);
    // Waits until all work given to the pool has run.
    ~WorkerPool() override;
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Queues `work`, starting a worker when fewer than the maximum run. When no thread can be
    // started and none runs, `work` runs here.
    void run(std::function<void()> work) override;

private:
    using Workers = std::list<std::optional<platform::Thread>>;
    void work_loop(Workers::iterator self);

    const std::size_t m_max_workers;
    std::mutex m_mutex;
    std::condition_variable m_all_ended;
    std::deque<std::function<void()>> m_queue;
    Workers m_workers;  // the handles of the workers that run
    // The worker that ended last, joined by the next one that ends or by the destructor: a
    // thread cannot join itself.
    std::optional<platform::Thread> m_ended;
};

}  // namespace tavrune::update
