/*
 * Queues page-bound items under one mutex and drains them on the main thread through the Schedule
 * callback. post decides under the lock whether an answer drain or an event timer must be
 * scheduled, so each is pending at most once, and does the scheduling after the lock is released.
 * drain_answers takes the queue up to its last answer, and drain_all takes all of it. deliver
 * turns the items into reply scripts. Every scheduled task holds a shared_ptr to the road, so the
 * road stays alive until the task runs.
 */
#include "shell/page_road.h"

#include <iterator>

#include "records/event_name.h"
#include "shell/reply_script.h"
#include "text/json_writer.h"

namespace tavrune::shell {

std::shared_ptr<PageRoad> PageRoad::create(Deliver deliver, Schedule schedule, const EventHub& hub) {
    // The constructor is private, so the road is only ever made here inside a shared_ptr, which
    // shared_from_this in post requires.
    return std::shared_ptr<PageRoad>(new PageRoad(std::move(deliver), std::move(schedule), hub));
}

PageRoad::PageRoad(Deliver deliver, Schedule schedule, const EventHub& hub)
    : m_deliver(std::move(deliver)), m_schedule(std::move(schedule)), m_hub(hub) {}

void PageRoad::post_callback(std::string page, std::int64_t id, std::string payload_json) {
    post(Callback{std::move(page), id, std::move(payload_json)});
}

void PageRoad::post_event(std::string name, std::string payload_json) {
    post(Event{std::move(name), std::move(payload_json)});
}

void PageRoad::post(Item item) {
    const bool answer = std::holds_alternative<Callback>(item);
    bool schedule_answers = false;
    bool start_timer = false;
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(item));
        if (answer) {
            // Each answer moves the mark to the queue's end, so the mark also covers every event
            // queued before it. Example: [E1, A1] gives 2, and after E2 and A2 are added it gives
            // 4.
            m_through_answer = m_queue.size();
            // Only the first answer since the last drain schedules one; later answers are carried
            // by that same drain.
            schedule_answers = !m_answer_drain_scheduled;
            m_answer_drain_scheduled = true;
        } else {
            // Likewise, only an event that finds no timer running starts one, and its delay bounds
            // the wait of every event queued behind it.
            start_timer = !m_timer_running;
            m_timer_running = true;
        }
    }
    // The Schedule calls come after the lock is released, so m_mutex is never held while they run.
    if (schedule_answers) {
        m_schedule(std::chrono::milliseconds::zero(), [road = shared_from_this()] { road->drain_answers(); });
    }
    if (start_timer) {
        m_schedule(event_delay, [road = shared_from_this()] { road->drain_all(); });
    }
}

void PageRoad::drain_answers() {
    std::deque<Item> items;
    {
        std::lock_guard lock(m_mutex);
        m_answer_drain_scheduled = false;
        // The events after the last answer stay for the timer, which is running since the
        // first of them was posted. Everything may have gone with the timer already.
        const auto end = m_queue.begin() + static_cast<std::ptrdiff_t>(m_through_answer);
        // Example: with [E1, A1, E2] and a mark of 2, E1 and A1 go now while E2 stays for the
        // timer. If drain_all ran first, the mark is 0 and the range is empty.
        items.assign(std::make_move_iterator(m_queue.begin()), std::make_move_iterator(end));
        m_queue.erase(m_queue.begin(), end);
        m_through_answer = 0;
    }
    // Scripts are delivered outside the lock, so posting threads are not held up while they run.
    deliver(std::move(items));
}

void PageRoad::drain_all() {
    std::deque<Item> items;
    {
        std::lock_guard lock(m_mutex);
        m_timer_running = false;
        // The swap empties the queue in one step while the lock is held.
        items.swap(m_queue);
        // A drain of answers still scheduled finds nothing.
        m_through_answer = 0;
    }
    deliver(std::move(items));
}

void PageRoad::deliver(std::deque<Item> items) {
    // Event handlers in a row go to the page as one script: one evaluation instead of one per
    // handler, the calls still one after the other in posting order. An answer goes alone, so
    // the page's promise continuations run before the next reply, as they always did.
    std::string events;
    const auto deliver_events = [&] {
        if (!events.empty()) {
            m_deliver(events);
            events.clear();
        }
    };
    for (auto& item : items) {
        if (auto* callback = std::get_if<Callback>(&item)) {
            // Events gathered so far are flushed ahead of the answer, which keeps the posting
            // order.
            deliver_events();
            m_deliver(reply_script(callback->page, callback->id, callback->payload));
            continue;
        }
        const auto& event = std::get<Event>(item);
        for (const auto& subscription : m_hub.subscribers(event.name)) {
            // Handler calls are joined with ";\n" into one script. An event with no subscribers
            // adds nothing.
            if (!events.empty()) {
                events += ";\n";
            }
            events += reply_script(subscription.page, subscription.handler,
                                   event_message(event.name, subscription.event_id, event.payload));
        }
    }
    // Flushes the events that come after the last answer, if there are any.
    deliver_events();
}

void PendingCall::resolve(std::string json_text) const {
    m_road->post_callback(m_page, m_callback, std::move(json_text));
}

// The text is written as a JSON string and sent to the error callback id instead of the success
// one.
void PendingCall::reject(std::string_view text) const {
    std::string payload;
    text::write_string(payload, text);
    m_road->post_callback(m_page, m_error, std::move(payload));
}

void PendingCall::send_to_channel(std::int64_t id, std::string json_text) const {
    m_road->post_callback(m_page, id, std::move(json_text));
}

platform::Status PageEventSink::emit(std::string_view name, std::string json_text) {
    // The name is checked on the posting thread, so a bad name fails at once and never enters the
    // queue.
    if (!records::is_valid_event_name(name)) {
        return platform::fail("invalid event name: " + std::string(name));
    }
    m_road->post_event(std::string(name), std::move(json_text));
    return {};
}

std::string event_message(std::string_view name, std::uint32_t event_id, std::string_view payload_json) {
    std::string text = "{\"event\":";
    text::write_string(text, name);
    text += ",\"id\":";
    text::write_u64(text, event_id);
    text += ",\"payload\":";
    // The payload is inserted verbatim, so it must already be JSON text. Example: "tick", 3 and 5
    // give {"event":"tick","id":3,"payload":5}.
    text.append(payload_json);
    text.push_back('}');
    return text;
}

}  // namespace tavrune::shell
