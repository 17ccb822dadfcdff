#include "update/worker_pool.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <utility>

namespace tavrune::update {

namespace {

constexpr std::size_t worker_stack_size = 2 * 1024 * 1024;

}  // namespace

WorkerPool::WorkerPool(std::string thread_name, std::size_t max_workers, std::size_t max_waiting,
                       ThreadStart start_thread)
    : m_thread_name(std::move(thread_name)),
      m_max_workers(max_workers > 0 ? max_workers : 1),
      m_max_waiting(max_waiting),
      m_start_thread(std::move(start_thread)) {}

WorkerPool::~WorkerPool() {
    std::optional<platform::Thread> last;
    {
        std::unique_lock lock(m_mutex);
        m_all_ended.wait(lock, [this] { return m_workers.empty(); });
        last = std::move(m_ended);
    }
    // Joined here, so that the last worker has left the pool's lock before the pool goes.
    last.reset();
}

platform::Status WorkerPool::run(std::function<void()> work) {
    std::unique_lock lock(m_mutex);
    if (m_workers.size() < m_max_workers) {
        // The new worker takes the work with it, so the queue holds only what waits. The worker
        // takes the lock before it ends, so it sees its handle in place by then.
        const auto self = m_workers.emplace(m_workers.end());
        // Kept here as well: a thread that cannot be started drops its body.
        auto job = std::make_shared<std::function<void()>>(std::move(work));
        auto thread = m_start_thread(m_thread_name, worker_stack_size,
                                     [this, self, job] { work_loop(self, std::move(*job)); });
        if (thread) {
            *self = std::move(thread).value();
            return {};
        }
        m_workers.erase(self);
        std::fprintf(stderr, "%s: cannot start a worker thread: %s\n", m_thread_name.c_str(),
                     thread.error().c_str());
        if (m_workers.empty()) {
            // Nobody would ever take it.
            return platform::fail("no worker could be started for the request: " + thread.error());
        }
        // A running worker looks at the queue again before it ends.
        work = std::move(*job);
    }
    if (m_queue.size() >= m_max_waiting) {
        return platform::fail(std::string(too_many_waiting));
    }
    m_queue.push_back(std::move(work));
    return {};
}

namespace {

// Whatever escapes one piece of work ends that piece only: the worker goes on and, at its end,
// leaves the pool as it should.
void run_one(const std::string& pool, std::function<void()>& work) {
    try {
        work();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: a piece of work failed: %s\n", pool.c_str(), error.what());
    } catch (...) {
        std::fprintf(stderr, "%s: a piece of work failed\n", pool.c_str());
    }
    // The work's captures go before the next is taken, so nothing outlives its answer.
    work = nullptr;
}

}  // namespace

void WorkerPool::work_loop(Workers::iterator self, std::function<void()> first) {
    run_one(m_thread_name, first);
    std::unique_lock lock(m_mutex);
    while (!m_queue.empty()) {
        auto work = std::move(m_queue.front());
        m_queue.pop_front();
        lock.unlock();
        run_one(m_thread_name, work);
        lock.lock();
    }
    std::optional<platform::Thread> previous;
    previous.swap(m_ended);
    m_ended.emplace(std::move(**self));
    m_workers.erase(self);
    if (m_workers.empty()) {
        m_all_ended.notify_all();
    }
    lock.unlock();
    // The previous one has left the lock already: it only returns after this point.
    previous.reset();
}

}  // namespace tavrune::update
