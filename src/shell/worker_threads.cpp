/*
 * Runs each piece of background work on a thread of its own and joins finished threads lazily.
 * Each worker has a shared done flag that is set after its work returns. The next run, holding the
 * mutex, joins and removes the workers whose flag is set. The destructor joins every thread still
 * listed.
 */
#include "shell/worker_threads.h"

#include <cstdio>

namespace tavrune::shell {

namespace {

constexpr std::size_t worker_stack_size = 2 * 1024 * 1024;

}  // namespace

WorkerThreads::~WorkerThreads() {
    std::lock_guard lock(m_mutex);
    for (auto& worker : m_workers) {
        (void)worker.thread.join();
    }
}

void WorkerThreads::join_ended() {
    for (auto it = m_workers.begin(); it != m_workers.end();) {
        if (it->done->load()) {
            (void)it->thread.join();
            it = m_workers.erase(it);
        } else {
            ++it;
        }
    }
}

void WorkerThreads::run(std::function<void()> work) {
    std::lock_guard lock(m_mutex);
    join_ended();
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto shared_work = std::make_shared<std::function<void()>>(std::move(work));
    // The work sits behind a shared pointer so that, if the thread fails to start, the same
    // function can still be called here.
    auto thread = platform::Thread::start("tavrune-worker", worker_stack_size, [shared_work, done] {
        (*shared_work)();
        done->store(true);
    });
    if (!thread) {
        std::fprintf(stderr, "cannot start a worker thread: %s\n", thread.error().c_str());
        (*shared_work)();
        return;
    }
    m_workers.push_back(Worker{std::move(thread).value(), std::move(done)});
}

}  // namespace tavrune::shell
