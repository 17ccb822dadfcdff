/*
 * Checks how trace_loop paces itself, using a target with no hops. Each round sends one
 * tavrune-trace event to the sink and then asks for a ten-second rest, and a stop takes effect
 * only once that rest is over. HeldRest replaces the real sleep and blocks the loop thread until
 * the test releases it, so the sink can be inspected at a fixed point in each round. LoopRun owns
 * the thread; on destruction it clears running and releases enough rests for the loop to leave.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/recording_sink.h"
#include "support/wait_for.h"
#include "trace/trace_loop.h"

using namespace std::chrono_literals;
using tavrune::records::TargetConfig;
using tavrune::test::RecordingSink;
using tavrune::test::wait_for;
using tavrune::trace::trace_loop;

namespace {

// A rest the test holds open until it lets it end.
class HeldRest {
public:
    // Blocks until releases catch up with entries. Because both are counted, a release given
    // before the rest is entered is not lost.
    void operator()(std::chrono::milliseconds length) {
        std::unique_lock lock(m_mutex);
        m_lengths.push_back(length);
        ++m_entered;
        m_cv.wait(lock, [&] { return m_released >= m_entered; });
    }
    void release_one() {
        std::lock_guard lock(m_mutex);
        ++m_released;
        // notify_all wakes the waiting loop, and the predicate in the wait decides whether it may
        // go on.
        m_cv.notify_all();
    }
    int entered() {
        std::lock_guard lock(m_mutex);
        return m_entered;
    }
    std::vector<std::chrono::milliseconds> lengths() {
        std::lock_guard lock(m_mutex);
        return m_lengths;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    int m_entered = 0;
    int m_released = 0;
    std::vector<std::chrono::milliseconds> m_lengths;
};

// No hops: the loop's own behaviour without any echo on the wire.
TargetConfig no_hop_target() {
    TargetConfig target;
    target.id = "t1";
    target.address = "10.0.0.9";
    target.probe_type = "icmp";
    return target;
}

struct LoopRun {
    RecordingSink sink;
    // Shared with the loop; the test stops it by storing false.
    std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(true);
    HeldRest rest;
    // Set by the thread only after trace_loop returns, so the test can tell whether the loop has
    // left.
    std::atomic<bool> finished = false;
    std::thread thread;

    void start() {
        thread = std::thread([this] {
            // Each rest the loop asks for goes to HeldRest, which records its length and blocks.
            trace_loop(sink, no_hop_target(), 0, running, [this](auto length) { rest(length); });
            finished = true;
        });
    }
    // Stops the loop and gives 100 releases before joining. Spare releases let any rest the loop
    // is in, or enters later, pass at once. A test that already joined skips this.
    ~LoopRun() {
        if (thread.joinable()) {
            running->store(false);
            for (int i = 0; i < 100; ++i) {
                rest.release_one();
            }
            thread.join();
        }
    }
};

// With running already false at the start, the loop sends nothing and never rests.
TEST(TraceLoop, NotRunningAtStartReturnsAtOnce) {
    LoopRun run;
    run.running->store(false);
    run.start();
    run.thread.join();
    EXPECT_TRUE(run.sink.events().empty());
    EXPECT_EQ(run.rest.entered(), 0);
}

TEST(TraceLoop, OneEventPerTraceAndTenSecondRests) {
    // Runs twice, with sends succeeding and then failing. In both, after round n the sink holds n
    // events, and n rests of ten seconds each were asked for.
    for (const bool fail_sends : {false, true}) {
        LoopRun run;
        run.sink.fail_sends = fail_sends;  // a failed send changes nothing for the loop
        run.start();
        for (int trace = 1; trace <= 3; ++trace) {
            ASSERT_TRUE(wait_for([&] { return run.rest.entered() == trace; }));
            // The loop is held in this rest: what it did so far stands still until the release.
            const auto events = run.sink.events();
            ASSERT_EQ(events.size(), static_cast<std::size_t>(trace));
            EXPECT_EQ(events.back().name, "tavrune-trace");
            const std::string json = events.back().json;
            // rfind at position 0 checks only the prefix, because the timestamp differs from run
            // to run.
            EXPECT_EQ(
                json.rfind(R"({"target_id":"t1","target_address":"10.0.0.9","hops":[],"timestamp":)", 0), 0u)
                << json;
            EXPECT_EQ(run.rest.lengths(), std::vector<std::chrono::milliseconds>(trace, 10s));
            // Lets the loop go on to its next round.
            run.rest.release_one();
        }
    }
}

// Storing false during a rest does not cut the rest short. After the release the loop sees the
// flag, ends without another trace and enters no second rest.
TEST(TraceLoop, StopDuringRestTakesEffectOnlyAfterTheRest) {
    LoopRun run;
    run.start();
    ASSERT_TRUE(wait_for([&] { return run.rest.entered() == 1; }));
    run.running->store(false);
    // The rest is still held: the thread cannot have noticed the stop.
    EXPECT_FALSE(run.finished);
    run.rest.release_one();
    ASSERT_TRUE(wait_for([&] { return run.finished.load(); }));
    run.thread.join();
    EXPECT_EQ(run.sink.events().size(), 1u);
    EXPECT_EQ(run.rest.entered(), 1);
}

}  // namespace
