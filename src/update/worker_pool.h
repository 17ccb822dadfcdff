#pragma once

// A background runner with bounds: a few threads of its own take the work in the order it came,
// a few more pieces wait in a queue, and the rest is refused at once. A worker ends as soon as it
// finds the queue empty, so a pool with nothing to do holds no thread.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/thread.h"
#include "update/command_reply.h"

namespace tavrune::update {

// What `WorkerPool::run` refuses with when its queue is full.
inline constexpr std::string_view too_many_waiting = "too many requests are waiting; try again later";

class WorkerPool final : public BackgroundRunner {
public:
    static constexpr std::size_t default_max_workers = 4;
    static constexpr std::size_t default_max_waiting = 16;
    // How the pool starts a thread: `platform::Thread::start`, unless a test says otherwise.
    using ThreadStart = std::function<platform::Result<platform::Thread>(
        std::string_view name, std::size_t stack_size, std::function<void()> body)>;

    // The workers' threads are named `thread_name` (at most 15 bytes are kept), so that the
    // system's tools tell the pools apart.
    explicit WorkerPool(std::string thread_name, std::size_t max_workers = default_max_workers,
                        std::size_t max_waiting = default_max_waiting,
                        ThreadStart start_thread = &platform::Thread::start);
    // Waits until all work given to the pool has run.
    ~WorkerPool() override;
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Hands `work` to a new worker when fewer than the maximum run, else queues it. Refuses it,
    // without running it, when `max_waiting` pieces wait already (`too_many_waiting`), or when no
    // worker runs and none can be started (the system's reason).
    platform::Status run(std::function<void()> work) override;

private:
    using Workers = std::list<std::optional<platform::Thread>>;
    void work_loop(Workers::iterator self, std::function<void()> first);

    const std::string m_thread_name;
    const std::size_t m_max_workers;
    const std::size_t m_max_waiting;
    const ThreadStart m_start_thread;
    std::mutex m_mutex;
    std::condition_variable m_all_ended;
    std::deque<std::function<void()>> m_queue;  // the work that waits: none of it has a worker yet
    Workers m_workers;                          // the handles of the workers that run
    // The worker that ended last, joined by the next one that ends or by the destructor: a
    // thread cannot join itself.
    std::optional<platform::Thread> m_ended;
};

}  // namespace tavrune::update
