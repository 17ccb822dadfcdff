/*
 * Tests Thread::start, which runs a body on a new thread with a requested stack size and name and
 * returns either the Thread or an error text, and Thread::join, which returns success or the
 * message of an exception that escaped the body. Seen from inside, the stack is at least the size
 * asked for and the name is the requested one cut by thread_name_prefix to 15 bytes on a character
 * boundary. A failed start runs nothing, and a detached thread keeps running and keeps its body's
 * captures alive until the body ends.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/thread.h"

using tavrune::platform::Thread;
using tavrune::platform::thread_name_prefix;

namespace {

// What a body sees of its own thread; zero and empty stay if a lookup fails.
struct Seen {
    std::size_t stack_size = 0;
    std::string name;
};

// Reads the calling thread's stack size and name through the GNU pthread extensions; the 16-byte
// buffer fits the longest name the system keeps, 15 bytes plus the terminating NUL.
Seen seen_by_thread() {
    Seen seen;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstacksize(&attr, &seen.stack_size);
        pthread_attr_destroy(&attr);
    }
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    seen.name = name;
    return seen;
}

}  // namespace

TEST(PlatformThread, RunsWithItsStackSizeAndName) {
    constexpr std::size_t eight_mib = 8 * 1024 * 1024;
    Seen seen;
    // seen is written by the body and read after join, which orders the write before the read.
    auto thread = Thread::start("app-context", eight_mib, [&] { seen = seen_by_thread(); });
    ASSERT_TRUE(thread) << thread.error();
    ASSERT_TRUE(thread->join());
    EXPECT_GE(seen.stack_size, eight_mib);
    // The system may give somewhat more stack than asked, but less than 64 KiB more.
    EXPECT_LT(seen.stack_size, eight_mib + 65536);
    EXPECT_EQ(seen.name, "app-context");
    // A joined thread is no longer joinable.
    EXPECT_FALSE(thread->joinable());
}

TEST(PlatformThread, NamesAreCutToFifteenBytesOnACharacterBoundary) {
    struct Case {
        const char* name;
        const char* expected;
    };
    const Case cases[] = {
        {"", ""},
        {"exactly-15-byte", "exactly-15-byte"},
        {"a-much-longer-thread-name", "a-much-longer-t"},
        // Two ASCII bytes and four 3-byte characters fill 14 bytes; the fifth would end at 17.
        {"ab线程名字很长", "ab线程名字"},
    };
    for (const auto& c : cases) {
        // thread_name_prefix computes the cut, and the running thread's name must then equal it.
        EXPECT_EQ(thread_name_prefix(c.name), c.expected) << c.name;
        std::string seen;
        auto thread = Thread::start(c.name, 1024 * 1024, [&] { seen = seen_by_thread().name; });
        ASSERT_TRUE(thread) << thread.error();
        ASSERT_TRUE(thread->join());
        // An empty requested name is checked only through thread_name_prefix; the name the thread
        // ends up with is not asserted.
        if (c.name[0] != '\0') {
            EXPECT_EQ(seen, c.expected) << c.name;
        }
    }
}

TEST(PlatformThread, AnExceptionEscapingTheBodyIsReportedToTheJoiner) {
    // A std::exception's message becomes join's error text.
    auto std_error = Thread::start("throws", 1024 * 1024, [] { throw std::runtime_error("context failed"); });
    ASSERT_TRUE(std_error);
    auto joined = std_error->join();
    ASSERT_FALSE(joined);
    EXPECT_EQ(joined.error(), "context failed");

    // Anything thrown that is not a std::exception, here an int, is reported as "unknown
    // exception".
    auto other = Thread::start("throws", 1024 * 1024, [] { throw 42; });
    ASSERT_TRUE(other);
    joined = other->join();
    ASSERT_FALSE(joined);
    EXPECT_EQ(joined.error(), "unknown exception");
}

TEST(PlatformThread, AFailedStartIsAnErrorAndNothingRuns) {
    bool ran = false;
    // Below the smallest stack the system allows.
    auto thread = Thread::start("tiny", 1, [&] { ran = true; });
    ASSERT_FALSE(thread);
    // The error names the thread and ends with the system's error number.
    EXPECT_NE(thread.error().find("cannot start thread tiny: "), std::string::npos) << thread.error();
    EXPECT_NE(thread.error().find("(os error "), std::string::npos) << thread.error();
    // No thread started, so ran can be read without synchronisation and must still be false.
    EXPECT_FALSE(ran);
}

TEST(PlatformThread, ADetachedThreadRunsOnAndKeepsWhatItsBodyHoldsToItsEnd) {
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    std::weak_ptr<int> held;
    bool finished = false;
    {
        auto captured = std::make_shared<int>(7);
        held = captured;
        // The body takes its own copy of captured, so after this scope ends only the running
        // thread keeps the int alive.
        auto thread = Thread::start("detached", 1024 * 1024, [&, captured] {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return released; });
            finished = *captured == 7;
            changed.notify_all();
        });
        ASSERT_TRUE(thread) << thread.error();
        // Detaching lets the Thread object be destroyed at the end of the scope while the body is
        // still waiting for released.
        thread->detach();
        EXPECT_FALSE(thread->joinable());
    }
    // The body is still blocked, so its copy must keep the int alive.
    EXPECT_FALSE(held.expired()) << "the running thread keeps its body";
    std::unique_lock lock(mutex);
    released = true;
    changed.notify_all();
    // Waits up to ten seconds for the body to confirm it saw 7.
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return finished; }));
    lock.unlock();
    // The captures are released only after the body returns, a little after finished is set, so
    // the test spins until the weak_ptr expires or ten seconds pass.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!held.expired() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    EXPECT_TRUE(held.expired()) << "what the body holds goes as the thread ends";
}
