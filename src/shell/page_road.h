#pragma once

// The one road from the native side to the page. Answers, channel messages and events are
// posted from any thread, queued in posting order and delivered on the main thread, in that
// order, as reply scripts evaluated in the bridge's world. Posting never waits for the main
// thread.
//
// An answer or a channel message goes on the next turn of the main loop, together with
// everything queued before it. Events wait: the first event that finds no timer running starts
// one of `event_delay`, later ones join it, and when it fires every event still waiting goes.
// The event handler calls that follow one another in the queue go as one script, so a probe
// cycle's events reach the page in a few scripts instead of one each.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>

#include "records/event_sink.h"
#include "shell/event_hub.h"

namespace tavrune::shell {

class PageRoad : public std::enable_shared_from_this<PageRoad> {
public:
    // Runs one reply script in the page (main thread).
    using Deliver = std::function<void(const std::string& script)>;
    // Runs a task on the main thread once `delay` has passed; with no delay, on a later turn of
    // the loop. Never at once on the calling thread.
    using Schedule = std::function<void(std::chrono::milliseconds delay, std::function<void()>)>;

    // The longest an event waits on the road.
    static constexpr std::chrono::milliseconds event_delay{100};

    // `hub` is read on the main thread when an event is delivered; it outlives the road.
    static std::shared_ptr<PageRoad> create(Deliver deliver, Schedule schedule, const EventHub& hub);

    // Calls the page callback `id` of the page `page` with a JSON value.
    void post_callback(std::string page, std::int64_t id, std::string payload_json);
    // Calls every handler subscribed to `name`, when the event's turn comes, with
    // {"event": name, "id": event id, "payload": payload}.
    void post_event(std::string name, std::string payload_json);

private:
    struct Callback {
        std::string page;
        std::int64_t id;
        std::string payload;
    };
    struct Event {
        std::string name;
        std::string payload;
    };
    using Item = std::variant<Callback, Event>;

    PageRoad(Deliver deliver, Schedule schedule, const EventHub& hub);
    void post(Item item);
    // Delivers the queue up to its last answer (the next turn after an answer).
    void drain_answers();
    // Delivers the whole queue (the events' timer).
    void drain_all();
    void deliver(std::deque<Item> items);

    Deliver m_deliver;
    Schedule m_schedule;
    const EventHub& m_hub;
    std::mutex m_mutex;
    std::deque<Item> m_queue;
    // How many items from the front of the queue end with its last answer.
    std::size_t m_through_answer = 0;
    bool m_answer_drain_scheduled = false;
    // Set while a timer runs; every event in the queue is then delivered by that timer at the
    // latest.
    bool m_timer_running = false;
};

// Where one call's answer goes: the calling page and its two callback ids. Answered from any
// thread, exactly once.
class PendingCall {
public:
    PendingCall(std::shared_ptr<PageRoad> road, std::string page, std::int64_t callback, std::int64_t error)
        : m_road(std::move(road)), m_page(std::move(page)), m_callback(callback), m_error(error) {}

    void resolve(std::string json_text) const;
    void reject(std::string_view text) const;

    // Sends one message to the page's channel `id` (a callback of the same page).
    void send_to_channel(std::int64_t id, std::string json_text) const;

    const std::string& page() const { return m_page; }

private:
    std::shared_ptr<PageRoad> m_road;
    std::string m_page;
    std::int64_t m_callback;
    std::int64_t m_error;
};

// The shell's event sink: the monitor and trace threads send through it.
class PageEventSink final : public records::EventSink {
public:
    explicit PageEventSink(std::shared_ptr<PageRoad> road) : m_road(std::move(road)) {}
    platform::Status emit(std::string_view name, std::string json_text) override;

private:
    std::shared_ptr<PageRoad> m_road;
};

// The JSON text of {"event": name, "id": event_id, "payload": payload}.
std::string event_message(std::string_view name, std::uint32_t event_id, std::string_view payload_json);

}  // namespace tavrune::shell
