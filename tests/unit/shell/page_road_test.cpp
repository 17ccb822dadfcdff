/*
 * Tests PageRoad, which carries answers to page calls, channel messages and events from any thread
 * to the page through a deliver function and a schedule function. Road wires PageRoad to
 * ManualLoop, a main loop the test turns by hand on a clock of its own, so each test controls when
 * a scheduled task runs and records which script arrived at what time. The tests require answers
 * and channel messages to go out on the next turn in posting order, with events waiting before
 * them sent first. Events with nothing after them wait for a single timer of at most 100 ms and go
 * out joined with ";\n" in one script.
 */
#include "shell/page_road.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "shell/reply_script.h"

namespace tavrune::shell {
namespace {

using std::chrono::milliseconds;
using namespace std::chrono_literals;

// A main loop of the test's own with a clock of its own: a scheduled task is due once its delay
// has passed on that clock, and runs only when the test turns the loop.
struct ManualLoop {
    // order is the posting count; it breaks ties between tasks due at the same time, so they run
    // in the order they were scheduled.
    struct Task {
        milliseconds due;
        std::uint64_t order;
        std::function<void()> run;
    };
    // Guards now, posted, tasks and delays, because sender threads call schedule while the test
    // thread turns the loop.
    std::mutex mutex;
    milliseconds now{0};
    std::uint64_t posted = 0;
    std::vector<Task> tasks;
    // Every delay ever scheduled, never removed, so timers() counts the timers started over the
    // whole test, not just those still pending.
    std::vector<milliseconds> delays;
    // What the page got, and when.
    std::vector<std::string> delivered;
    // Both vectors are appended by Road's deliver function without taking the mutex.
    std::vector<milliseconds> delivered_at;

    void schedule(milliseconds delay, std::function<void()> task) {
        std::lock_guard lock(mutex);
        delays.push_back(delay);
        // A task is due at the current clock plus its delay, so a zero delay means the next turn.
        tasks.push_back(Task{now + delay, posted++, std::move(task)});
    }

    // Lets `time` pass, running every task that falls due meanwhile in the order of its due
    // time and then of its posting, the clock at its due time.
    void run_for(milliseconds time) {
        // The loop rescans after each task because a running task may schedule more, and any that
        // fall due by until must run in this same call.
        const milliseconds until = now + time;
        for (;;) {
            Task task;
            {
                std::lock_guard lock(mutex);
                const auto next =
                    std::min_element(tasks.begin(), tasks.end(), [](const Task& a, const Task& b) {
                        return a.due != b.due ? a.due < b.due : a.order < b.order;
                    });
                if (next == tasks.end() || next->due > until) {
                    now = until;
                    return;
                }
                // After busy_for the clock may already be past a task's due time; max keeps the
                // clock from going back, so such a task runs at the current time.
                now = std::max(now, next->due);
                // The task is moved out and the lock released before it runs, because it may call
                // schedule, which takes the same mutex.
                task = std::move(*next);
                tasks.erase(next);
            }
            task.run();
        }
    }
    // One turn: what is due now.
    void run() { run_for(0ms); }
    // The clock moves on while the loop is busy elsewhere: nothing runs.
    void busy_for(milliseconds time) {
        std::lock_guard lock(mutex);
        now += time;
    }
    // Counts only pending tasks, unlike timers().
    std::size_t scheduled() {
        std::lock_guard lock(mutex);
        return tasks.size();
    }
    // Only positive delays count as timers; zero-delay turns are left out.
    std::vector<milliseconds> timers() {
        std::lock_guard lock(mutex);
        std::vector<milliseconds> out;
        std::copy_if(delays.begin(), delays.end(), std::back_inserter(out),
                     [](milliseconds d) { return d > 0ms; });
        return out;
    }
};

// Members are built in declaration order, so loop and hub exist before PageRoad::create captures
// this and hub; the deliver function records each script together with the loop's clock.
struct Road {
    ManualLoop loop;
    EventHub hub;
    std::shared_ptr<PageRoad> road = PageRoad::create(
        [this](const std::string& script) {
            loop.delivered.push_back(script);
            loop.delivered_at.push_back(loop.now);
        },
        [this](milliseconds delay, std::function<void()> task) { loop.schedule(delay, std::move(task)); },
        hub);
};

TEST(PageRoad, DeliversAnswersEventsAndChannelMessagesInPostingOrder) {
    Road r;
    const auto subscription = r.hub.listen("tavrune-probe", "p1", 40);
    // The call answers resolve on its first id, 5, and reject on its second, 6, as the reject test
    // at the end shows with ids 1 and 2.
    const PendingCall call(r.road, "p1", 5, 6);
    call.send_to_channel(9, "{\"event\":\"Started\"}");
    PageEventSink(r.road).emit("tavrune-probe", "{\"n\":1}").ok();
    call.resolve("null");
    EXPECT_TRUE(r.loop.delivered.empty()) << "nothing is delivered off the main loop";
    EXPECT_EQ(r.loop.scheduled(), 2U) << "one turn for the answers and one timer for the events of a burst";
    // The single zero-delay turn must deliver all three in posting order, so the waiting event
    // does not wait for its timer.
    r.loop.run();
    EXPECT_EQ(r.loop.delivered,
              (std::vector<std::string>{
                  reply_script("p1", 9, "{\"event\":\"Started\"}"),
                  reply_script("p1", 40, event_message("tavrune-probe", subscription, "{\"n\":1}")),
                  reply_script("p1", 5, "null")}));
}

TEST(PageRoad, CallsEverySubscriberOfTheNameAndNoOther) {
    Road r;
    const auto first = r.hub.listen("a", "p1", 1);
    r.hub.listen("b", "p1", 2);
    const auto third = r.hub.listen("a", "p1", 3);
    // One event reaches subscriptions 1 and 3 of name a, whose calls are joined with ";\n" into
    // one script; subscription 2, under name b, gets nothing, and an event with no subscriber
    // delivers nothing.
    r.road->post_event("a", "[]");
    r.road->post_event("nobody", "[]");
    r.loop.run_for(100ms);
    EXPECT_EQ(r.loop.delivered,
              (std::vector<std::string>{reply_script("p1", 1, event_message("a", first, "[]")) + ";\n" +
                                        reply_script("p1", 3, event_message("a", third, "[]"))}));
}

TEST(PageRoad, SendsEventsInARowAsOneScriptAndEachAnswerAlone) {
    Road r;
    const auto probe = r.hub.listen("tavrune-probe", "p1", 40);
    const auto curve = r.hub.listen("tavrune-probe", "p1", 42);
    const auto status = r.hub.listen("tavrune-target-status", "p1", 44);
    const PendingCall call(r.road, "p1", 5, 6);
    PageEventSink sink(r.road);
    // Name tavrune-probe reaches two subscriptions, so events 1 and 2 make three calls in one
    // script ahead of the answer; event 3, posted after the answer, waits for the timer and goes
    // alone.
    sink.emit("tavrune-probe", "1").ok();
    sink.emit("tavrune-target-status", "2").ok();
    call.resolve("null");
    sink.emit("tavrune-target-status", "3").ok();
    r.loop.run_for(100ms);
    EXPECT_EQ(r.loop.delivered,
              (std::vector<std::string>{
                  reply_script("p1", 40, event_message("tavrune-probe", probe, "1")) + ";\n" +
                      reply_script("p1", 42, event_message("tavrune-probe", curve, "1")) + ";\n" +
                      reply_script("p1", 44, event_message("tavrune-target-status", status, "2")),
                  reply_script("p1", 5, "null"),
                  reply_script("p1", 44, event_message("tavrune-target-status", status, "3"))}));
}

TEST(PageRoad, AnEventFindsTheSubscriptionsOfItsTurn) {
    Road r;
    r.hub.listen("a", "old-page", 1);
    r.road->post_event("a", "1");
    // A new page dropped the old subscriptions before the event's turn came.
    r.hub.clear();
    // Subscriptions are looked up when the event is delivered, not when it is posted.
    r.loop.run_for(100ms);
    EXPECT_TRUE(r.loop.delivered.empty());
}

TEST(PageRoad, KeepsEachThreadsOrderUnderConcurrentPosts) {
    Road r;
    constexpr int threads = 4;
    constexpr int per_thread = 500;
    std::vector<std::thread> senders;
    for (int t = 0; t < threads; ++t) {
        senders.emplace_back([&r, t] {
            for (int i = 0; i < per_thread; ++i) {
                // Callback ids are the thread numbers 0 to 3, so each script's callback tells
                // which thread posted it.
                r.road->post_callback("p", t, std::to_string(i));
            }
        });
    }
    for (auto& sender : senders) {
        sender.join();
    }
    r.loop.run();
    ASSERT_EQ(r.loop.delivered.size(), static_cast<std::size_t>(threads * per_thread));
    std::vector<int> next(threads, 0);
    for (const auto& script : r.loop.delivered) {
        for (int t = 0; t < threads; ++t) {
            // The empty-payload script for callback t, less its last three characters, is taken as
            // the prefix that each script for callback t starts with.
            const auto prefix = reply_script("p", t, "");
            if (script.starts_with(prefix.substr(0, prefix.size() - 3))) {
                // Within one thread the payloads must arrive as 0, 1, 2 and onward in order, while
                // the test accepts any interleaving between threads.
                EXPECT_EQ(script, reply_script("p", t, std::to_string(next[t]))) << "thread " << t;
                ++next[t];
            }
        }
    }
    EXPECT_EQ(next, std::vector<int>(threads, per_thread));
}

// Posts the items of `kinds` in turn ('E' an event, 'A' an answer, 'C' a channel message, each
// carrying its index) and reads delivered scripts back as their items' labels: "E0+E1" is one
// script with the handler calls of events 0 and 1.
struct Labelled {
    // Each event item is named e and reaches the one subscription, with callback 40, made here.
    explicit Labelled(Road& road) : r(road), subscription(road.hub.listen("e", "p1", 40)) {}

    Road& r;
    std::uint32_t subscription;
    // Maps each expected script piece to its label; an item's index is the map's size before it,
    // which grows by one per item because each piece carries a new index.
    std::map<std::string, std::string> labels;

    void post(std::string_view kinds) {
        // One call per post(): it answers on 5, while channel messages go out on 9; the same call
        // resolves once for each A in kinds.
        const PendingCall call(r.road, "p1", 5, 6);
        for (const char kind : kinds) {
            const std::string index = std::to_string(labels.size());
            if (kind == 'E') {
                labels[reply_script("p1", 40, event_message("e", subscription, index))] = "E" + index;
                r.road->post_event("e", index);
            } else if (kind == 'A') {
                labels[reply_script("p1", 5, index)] = "A" + index;
                call.resolve(index);
            } else {
                labels[reply_script("p1", 9, index)] = "C" + index;
                call.send_to_channel(9, index);
            }
        }
    }

    std::vector<std::string> read(std::size_t from = 0) const {
        std::vector<std::string> out;
        for (std::size_t i = from; i < r.loop.delivered.size(); ++i) {
            std::string label;
            std::string_view rest = r.loop.delivered[i];
            while (!rest.empty()) {
                // Splits a script at each ";\n" joint between calls and labels any piece not
                // posted by this object as "?".
                const auto joint = rest.find(";\n");
                const auto found = labels.find(std::string(rest.substr(0, joint)));
                label += (label.empty() ? "" : "+") + (found == labels.end() ? "?" : found->second);
                rest = joint == std::string_view::npos ? std::string_view{} : rest.substr(joint + 2);
            }
            out.push_back(label);
        }
        return out;
    }
};

TEST(PageRoad, AnswersGoAtOnceBehindTheEventsBeforeThemAndTheRestWithTheTimer) {
    struct Case {
        std::string_view posted;
        std::vector<std::string> at_once;
        std::vector<std::string> with_the_timer;
    };
    // For "EECEAEE", E0 and E1 wait until C2 sends them first as one script; E3 waits until A4
    // sends it ahead of itself; E5 and E6 are left to the timer and go as one script.
    const std::vector<Case> cases{
        {"EEE", {}, {"E0+E1+E2"}},     {"A", {"A0"}, {}},
        {"EA", {"E0", "A1"}, {}},      {"AE", {"A0"}, {"E1"}},
        {"EAE", {"E0", "A1"}, {"E2"}}, {"ACA", {"A0", "C1", "A2"}, {}},
        {"CEE", {"C0"}, {"E1+E2"}},    {"EECEAEE", {"E0+E1", "C2", "E3", "A4"}, {"E5+E6"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.posted);
        Road r;
        Labelled items{r};
        items.post(c.posted);
        r.loop.run();
        EXPECT_EQ(items.read(), c.at_once) << "the next turn";
        // Scripts from this index on came after the first turn, that is, from the timer.
        const auto first_later = r.loop.delivered.size();
        r.loop.run_for(100ms);
        EXPECT_EQ(items.read(first_later), c.with_the_timer) << "within 100 ms";
        r.loop.run_for(1000ms);
        EXPECT_EQ(r.loop.delivered.size(), first_later + c.with_the_timer.size()) << "nothing twice";
    }
}

TEST(PageRoad, TheFirstWaitingEventStartsOneTimerOfAtMost100MsThatLaterEventsJoin) {
    Road r;
    Labelled items{r};
    items.post("E");
    // One entry means exactly one timer has been started, with a delay above 0 and at most 100 ms.
    ASSERT_EQ(r.loop.timers().size(), 1U);
    EXPECT_GT(r.loop.timers()[0], 0ms);
    EXPECT_LE(r.loop.timers()[0], 100ms);
    // Nothing may arrive by 60 ms, so the timer must also be longer than 60 ms.
    r.loop.run_for(60ms);
    EXPECT_TRUE(r.loop.delivered.empty()) << "an event waits for its timer";
    items.post("EE");
    EXPECT_EQ(r.loop.timers().size(), 1U) << "a later event does not start or restart a timer";
    // By 100 ms after the first event, the one timer delivers all three events as a single script.
    r.loop.run_for(40ms);
    EXPECT_EQ(items.read(), (std::vector<std::string>{"E0+E1+E2"}));
    ASSERT_EQ(r.loop.delivered_at.size(), 1U);
    EXPECT_LE(r.loop.delivered_at[0], 100ms) << "the first event waited at most 100 ms";

    // The timer has fired: the next event starts a new one.
    items.post("E");
    // Two entries: the first timer plus the new one, started with the clock at 100 ms.
    ASSERT_EQ(r.loop.timers().size(), 2U);
    EXPECT_LE(r.loop.timers()[1], 100ms);
    const auto posted_at = r.loop.now;
    r.loop.run_for(100ms);
    EXPECT_EQ(items.read(), (std::vector<std::string>{"E0+E1+E2", "E3"}));
    // The second batch is measured from its own posting time, not from the start of the first
    // timer.
    EXPECT_LE(r.loop.delivered_at.at(1) - posted_at, 100ms);
}

TEST(PageRoad, AnAnswerWhileTheTimerRunsTakesTheEventsAlongAndTheTimerFindsTheRest) {
    Road r;
    Labelled items{r};
    items.post("E");
    // E0 started the timer at 0 ms; the answer posted at 30 ms must bring E0 out ahead of itself
    // on the next turn, both at 30 ms.
    r.loop.run_for(30ms);
    items.post("A");
    r.loop.run();
    EXPECT_EQ(items.read(), (std::vector<std::string>{"E0", "A1"})) << "the answer is not delayed";
    EXPECT_EQ(r.loop.delivered_at, (std::vector<milliseconds>{30ms, 30ms}));

    // An event after the answer goes with the timer that is still running, at most 100 ms on.
    r.loop.run_for(20ms);
    items.post("E");
    const auto posted_at = r.loop.now;
    r.loop.run_for(100ms);
    EXPECT_EQ(items.read(), (std::vector<std::string>{"E0", "A1", "E2"}));
    EXPECT_LE(r.loop.delivered_at.at(2) - posted_at, 100ms);
    // Still one timer: E2, posted at 50 ms while the first timer was pending, did not start
    // another.
    EXPECT_EQ(r.loop.timers().size(), 1U);

    // With nothing left behind an answer, the timer delivers nothing.
    items.post("EA");
    r.loop.run();
    r.loop.run_for(1000ms);
    EXPECT_EQ(items.read(), (std::vector<std::string>{"E0", "A1", "E2", "E3", "A4"}));
}

TEST(PageRoad, ATimerThatFiresBeforeTheAnswersTurnKeepsTheOrder) {
    Road r;
    Labelled items{r};
    items.post("E");
    // The loop is held up past the timer's time; an answer and an event come meanwhile, and the
    // timer runs before the answer's turn.
    r.loop.busy_for(150ms);
    items.post("AE");
    // ManualLoop runs the overdue timer, due by 100 ms, before the answer's zero-delay turn, which
    // falls due at 150 ms; that timer must send E0, A1 and E2 in posting order.
    r.loop.run();
    EXPECT_EQ(items.read(), (std::vector<std::string>{"E0", "A1", "E2"}));
    r.loop.run_for(1000ms);
    EXPECT_EQ(items.read(), (std::vector<std::string>{"E0", "A1", "E2"}))
        << "the answer's turn finds nothing";
}

TEST(PageRoad, KeepsEachThreadsOrderOfAnswersAndEventsWhileTheLoopRuns) {
    Road r;
    constexpr int threads = 4;
    constexpr int per_thread = 500;
    // sent maps each expected script piece to its thread and index: even indices are answers on
    // callback t, odd ones are events named t0 to t3 that reach callback 100 + t.
    std::map<std::string, std::pair<int, int>> sent;
    for (int t = 0; t < threads; ++t) {
        const std::string name = "t" + std::to_string(t);
        const auto subscription = r.hub.listen(name, "p", 100 + t);
        for (int i = 0; i < per_thread; ++i) {
            const auto payload = std::to_string(i);
            sent[i % 2 == 0 ? reply_script("p", t, payload)
                            : reply_script("p", 100 + t, event_message(name, subscription, payload))] = {t,
                                                                                                         i};
        }
    }
    // Counts the threads still posting; the test thread turns the loop 1 ms at a time until this
    // reaches zero, so deliveries interleave with posts.
    std::atomic<int> running = threads;
    std::vector<std::thread> senders;
    for (int t = 0; t < threads; ++t) {
        senders.emplace_back([&r, &running, t] {
            for (int i = 0; i < per_thread; ++i) {
                if (i % 2 == 0) {
                    r.road->post_callback("p", t, std::to_string(i));
                } else {
                    r.road->post_event("t" + std::to_string(t), std::to_string(i));
                }
            }
            --running;
        });
    }
    while (running > 0) {
        r.loop.run_for(1ms);
    }
    for (auto& sender : senders) {
        sender.join();
    }
    // Lets the timer for the last waiting events fire after every thread is done.
    r.loop.run_for(100ms);
    std::vector<int> next(threads, 0);
    for (const auto& script : r.loop.delivered) {
        std::string_view rest = script;
        while (!rest.empty()) {
            const auto joint = rest.find(";\n");
            const auto found = sent.find(std::string(rest.substr(0, joint)));
            // Every piece must be one the test sent; an unknown piece ends the test here.
            ASSERT_NE(found, sent.end()) << rest.substr(0, joint);
            const auto [t, i] = found->second;
            // Answers and events of one thread must keep their posting order, including events
            // that share a script.
            EXPECT_EQ(i, next[t]) << "thread " << t;
            next[t] = i + 1;
            rest = joint == std::string_view::npos ? std::string_view{} : rest.substr(joint + 2);
        }
    }
    // Each thread's 500 items all arrived, none dropped.
    EXPECT_EQ(next, std::vector<int>(threads, per_thread));
}

TEST(PageEventSink, RefusesANameOutsideTheRule) {
    Road r;
    // A name with a space is refused with this exact message, and a valid name is still accepted
    // afterwards.
    const auto refused = PageEventSink(r.road).emit("bad name", "1");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "invalid event name: bad name");
    EXPECT_EQ(r.loop.scheduled(), 0U) << "a refused event is not posted";
    EXPECT_TRUE(PageEventSink(r.road).emit("tavrune-target-status", "1").ok());
}

TEST(PendingCall, RejectsWithTheErrorAsAJsonText) {
    Road r;
    // The reject id, 2, receives the message as a JSON string with its quotes escaped.
    PendingCall(r.road, "p", 1, 2).reject("Command \"x\" not found");
    r.loop.run();
    EXPECT_EQ(r.loop.delivered,
              (std::vector<std::string>{reply_script("p", 2, "\"Command \\\"x\\\" not found\"")}));
}

}  // namespace
}  // namespace tavrune::shell
