#include "shell/page_road.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/reply_script.h"

namespace tavrune::shell {
namespace {

// A main loop of the test's own: scheduled tasks wait until `run` is called.
struct ManualLoop {
    std::mutex mutex;
    std::vector<std::function<void()>> tasks;
    std::vector<std::string> delivered;

    void run() {
        std::vector<std::function<void()>> now;
        {
            std::lock_guard lock(mutex);
            now.swap(tasks);
        }
        for (auto& task : now) {
            task();
        }
    }
    std::size_t scheduled() {
        std::lock_guard lock(mutex);
        return tasks.size();
    }
};

struct Road {
    ManualLoop loop;
    EventHub hub;
    std::shared_ptr<PageRoad> road =
        PageRoad::create([this](const std::string& script) { loop.delivered.push_back(script); },
                         [this](std::function<void()> task) {
                             std::lock_guard lock(loop.mutex);
                             loop.tasks.push_back(std::move(task));
                         },
                         hub);
};

TEST(PageRoad, DeliversAnswersEventsAndChannelMessagesInPostingOrder) {
    Road r;
    const auto subscription = r.hub.listen("tavrune-probe", "p1", 40);
    const PendingCall call(r.road, "p1", 5, 6);
    call.send_to_channel(9, "{\"event\":\"Started\"}");
    PageEventSink(r.road).emit("tavrune-probe", "{\"n\":1}").ok();
    call.resolve("null");
    EXPECT_TRUE(r.loop.delivered.empty()) << "nothing is delivered off the main loop";
    EXPECT_EQ(r.loop.scheduled(), 1U) << "one drain for a burst of posts";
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
    r.road->post_event("a", "[]");
    r.road->post_event("nobody", "[]");
    r.loop.run();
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
    sink.emit("tavrune-probe", "1").ok();
    sink.emit("tavrune-target-status", "2").ok();
    call.resolve("null");
    sink.emit("tavrune-target-status", "3").ok();
    r.loop.run();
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
    r.loop.run();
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
            const auto prefix = reply_script("p", t, "");
            if (script.starts_with(prefix.substr(0, prefix.size() - 3))) {
                EXPECT_EQ(script, reply_script("p", t, std::to_string(next[t]))) << "thread " << t;
                ++next[t];
            }
        }
    }
    EXPECT_EQ(next, std::vector<int>(threads, per_thread));
}

TEST(PageEventSink, RefusesANameOutsideTheRule) {
    Road r;
    const auto refused = PageEventSink(r.road).emit("bad name", "1");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "invalid event name: bad name");
    EXPECT_EQ(r.loop.scheduled(), 0U) << "a refused event is not posted";
    EXPECT_TRUE(PageEventSink(r.road).emit("tavrune-target-status", "1").ok());
}

TEST(PendingCall, RejectsWithTheErrorAsAJsonText) {
    Road r;
    PendingCall(r.road, "p", 1, 2).reject("Command \"x\" not found");
    r.loop.run();
    EXPECT_EQ(r.loop.delivered,
              (std::vector<std::string>{reply_script("p", 2, "\"Command \\\"x\\\" not found\"")}));
}

}  // namespace
}  // namespace tavrune::shell
