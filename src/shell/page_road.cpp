#include "shell/page_road.h"

#include "records/event_name.h"
#include "shell/reply_script.h"
#include "text/json_writer.h"

namespace tavrune::shell {

std::shared_ptr<PageRoad> PageRoad::create(Deliver deliver, Schedule schedule, const EventHub& hub) {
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
    bool schedule = false;
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(item));
        schedule = !m_drain_scheduled;
        m_drain_scheduled = true;
    }
    if (schedule) {
        m_schedule([road = shared_from_this()] { road->drain(); });
    }
}

void PageRoad::drain() {
    std::deque<Item> items;
    {
        std::lock_guard lock(m_mutex);
        items.swap(m_queue);
        m_drain_scheduled = false;
    }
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
            deliver_events();
            m_deliver(reply_script(callback->page, callback->id, callback->payload));
            continue;
        }
        const auto& event = std::get<Event>(item);
        for (const auto& subscription : m_hub.subscribers(event.name)) {
            if (!events.empty()) {
                events += ";\n";
            }
            events += reply_script(subscription.page, subscription.handler,
                                   event_message(event.name, subscription.event_id, event.payload));
        }
    }
    deliver_events();
}

void PendingCall::resolve(std::string json_text) const {
    m_road->post_callback(m_page, m_callback, std::move(json_text));
}

void PendingCall::reject(std::string_view text) const {
    std::string payload;
    text::write_string(payload, text);
    m_road->post_callback(m_page, m_error, std::move(payload));
}

void PendingCall::send_to_channel(std::int64_t id, std::string json_text) const {
    m_road->post_callback(m_page, id, std::move(json_text));
}

platform::Status PageEventSink::emit(std::string_view name, std::string json_text) {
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
    text.append(payload_json);
    text.push_back('}');
    return text;
}

}  // namespace tavrune::shell
