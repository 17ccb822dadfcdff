// The bounded worker pool on real threads, with the start of each thread seen (and refused at
// will) by the test: what escapes a piece of work, starts that fail, and the threads' names.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/wait_for.h"
#include "update/worker_pool.h"

namespace tavrune::update {
namespace {

using namespace std::chrono_literals;

// Starts threads as the pool would, but counts the starts and the ends of their bodies, and
// refuses the starts that `refuse` says so of (by their number, from 0).
class ThreadStarts {
public:
    std::function<bool(int)> refuse = [](int) { return false; };

    WorkerPool::ThreadStart start() {
        return [this](std::string_view name, std::size_t stack_size,
                      std::function<void()> body) -> platform::Result<platform::Thread> {
            const int number = m_started++;
            {
                std::lock_guard lock(m_mutex);
                m_names.emplace_back(name);
            }
            if (refuse(number)) {
                return platform::fail(std::string("Resource temporarily unavailable (os error 11)"));
            }
            return platform::Thread::start(name, stack_size, [this, body = std::move(body)] {
                // Counted however the body ends.
                struct Ended {
                    std::atomic<int>& count;
                    ~Ended() { ++count; }
                } ended{m_ended};
                body();
            });
        };
    }
    int started() const { return m_started; }
    int ended() const { return m_ended; }
    std::vector<std::string> names() {
        std::lock_guard lock(m_mutex);
        return m_names;
    }

private:
    std::atomic<int> m_started{0};
    std::atomic<int> m_ended{0};
    std::mutex m_mutex;
    std::vector<std::string> m_names;
};

// Destroys `pool` on a thread of its own; true when that returned within `bound`. A destructor
// that waits for ever leaves its thread behind, and the test fails instead of hanging.
bool destroyed_within(std::unique_ptr<WorkerPool> pool, std::chrono::milliseconds bound) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread([pool = std::move(pool), done]() mutable {
        pool.reset();
        *done = true;
    }).detach();
    return test::wait_for([&] { return done->load(); }, bound);
}

// A gate that work waits at until the test opens it.
class Gate {
public:
    void open() {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    void wait() {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
};

// Work that throws ends only itself: its worker leaves the pool's list as one that returns
// does, so that later work gets a worker of its own, and the pool's destructor returns.
TEST(UpdateWorkerPool, WorkThatThrowsLeavesNoWorkerBehind) {
    const std::function<void()> throwers[] = {
        [] { throw std::runtime_error("broken"); },
        [] { throw 7; },
    };
    for (const auto& thrower : throwers) {
        ThreadStarts starts;
        auto pool = std::make_unique<WorkerPool>("test-pool", 1, 4, starts.start());
        ASSERT_TRUE(pool->run(thrower));
        ASSERT_TRUE(test::wait_for([&] { return starts.ended() == 1; }, 30s));
        std::atomic<bool> ran{false};
        ASSERT_TRUE(pool->run([&] { ran = true; }));
        EXPECT_TRUE(test::wait_for([&] { return ran.load(); }, 30s)) << "the later work never ran";
        EXPECT_EQ(starts.started(), 2) << "the later work did not get a worker of its own";
        EXPECT_TRUE(destroyed_within(std::move(pool), 30s)) << "the pool's destructor did not return";
    }
}

// Work that throws while more waits: the same worker takes what waits, and ends once it is done.
TEST(UpdateWorkerPool, AWorkerGoesOnAfterWorkThatThrows) {
    ThreadStarts starts;
    auto pool = std::make_unique<WorkerPool>("test-pool", 1, 4, starts.start());
    Gate gate;
    std::atomic<int> ran{0};
    ASSERT_TRUE(pool->run([&] {
        gate.wait();
        throw std::runtime_error("broken");
    }));
    ASSERT_TRUE(pool->run([&] { ++ran; }));
    ASSERT_TRUE(pool->run([&] { ++ran; }));
    gate.open();
    EXPECT_TRUE(test::wait_for([&] { return ran == 2 && starts.ended() == 1; }, 30s));
    EXPECT_EQ(starts.started(), 1);
    EXPECT_TRUE(destroyed_within(std::move(pool), 30s));
}

// When no thread can start and no worker runs, the work is refused with the system's reason and
// never runs; while a worker runs, the work waits for it instead.
TEST(UpdateWorkerPool, AThreadThatCannotStartRefusesTheWorkOnlyWhenNoWorkerRuns) {
    {
        ThreadStarts starts;
        starts.refuse = [](int) { return true; };
        auto pool = std::make_unique<WorkerPool>("test-pool", 4, 16, starts.start());
        std::atomic<bool> ran{false};
        for (int attempt = 0; attempt < 2; ++attempt) {
            const auto refused = pool->run([&] { ran = true; });
            ASSERT_FALSE(refused);
            EXPECT_EQ(
                refused.error(),
                "no worker could be started for the request: Resource temporarily unavailable (os error 11)");
        }
        EXPECT_EQ(starts.started(), 2);
        EXPECT_TRUE(destroyed_within(std::move(pool), 30s));
        EXPECT_FALSE(ran);
    }
    {
        ThreadStarts starts;
        // Only the first thread starts.
        starts.refuse = [](int number) { return number > 0; };
        auto pool = std::make_unique<WorkerPool>("test-pool", 4, 16, starts.start());
        Gate gate;
        std::atomic<int> ran{0};
        ASSERT_TRUE(pool->run([&] {
            gate.wait();
            ++ran;
        }));
        // No thread of its own: it waits for the running worker.
        ASSERT_TRUE(pool->run([&] { ++ran; }));
        EXPECT_EQ(starts.started(), 2);
        EXPECT_EQ(ran, 0);
        gate.open();
        EXPECT_TRUE(test::wait_for([&] { return ran == 2 && starts.ended() == 1; }, 30s));
        EXPECT_TRUE(destroyed_within(std::move(pool), 30s));
    }
}

std::string own_thread_name() {
    std::ifstream in("/proc/thread-self/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

// The program's two pools name their threads apart.
TEST(UpdateWorkerPool, WorkersCarryThePoolsName) {
    for (const std::string name : {"tavrune-check", "tavrune-fetch"}) {
        ThreadStarts starts;
        std::mutex mutex;
        std::string seen;
        WorkerPool pool(name, 1, 1, starts.start());
        ASSERT_TRUE(pool.run([&] {
            std::lock_guard lock(mutex);
            seen = own_thread_name();
        }));
        ASSERT_TRUE(test::wait_for(
            [&] {
                std::lock_guard lock(mutex);
                return !seen.empty();
            },
            30s));
        {
            std::lock_guard lock(mutex);
            EXPECT_EQ(seen, name);
        }
        EXPECT_EQ(starts.names(), std::vector<std::string>{name});
    }
}

}  // namespace
}  // namespace tavrune::update
