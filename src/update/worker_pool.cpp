#include "update/worker_pool.h"

#include <cstdio>
#include <utility>

namespace tavrune::update {

namespace {

constexpr std::size_t worker_stack_size = 2 * 1024 * 1024;

}  // namespace

WorkerPool::WorkerPool(std::size_t max_workers) : m_max_workers(max_workers > 0 ? max_workers : 1) {}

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

void WorkerPool::run(std::function<void()> work) {
    std::unique_lock lock(m_mutex);
    m_queue.push_back(std::move(work));
    if (m_workers.size() >= m_max_workers) {
        return;
    }
    // The worker takes the lock before anything else, so it sees its handle in place.
    const auto self = m_workers.emplace(m_workers.end());
    auto thread =
        platform::Thread::start("tavrune-worker", worker_stack_size, [this, self] { work_loop(self); });
    if (thread) {
        *self = std::move(thread).value();
        return;
    }
    m_workers.erase(self);
    std::fprintf(stderr, "cannot start a worker thread: %s\n", thread.error().c_str());
    if (!m_workers.empty()) {
        // A running worker looks at the queue again before it ends.
        return;
    }
    auto here = std::move(m_queue.back());
    m_queue.pop_back();
    lock.unlock();
    here();
}

void WorkerPool::work_loop(Workers::iterator self) {
    std::unique_lock lock(m_mutex);
    while (!m_queue.empty()) {
        auto work = std::move(m_queue.front());
        m_queue.pop_front();
        lock.unlock();
        work();
        // The work's captures go before the next is taken, so nothing outlives its answer.
        work = nullptr;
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
