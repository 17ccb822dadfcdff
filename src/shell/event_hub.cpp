/*
 * Keeps the subscriptions in a vector in the order listen added them. Each listen takes the next
 * counter value. unlisten and subscribers scan the whole vector; a removal must match both the
 * event name and the id.
 */
#include "shell/event_hub.h"

#include <algorithm>

namespace tavrune::shell {

std::uint32_t EventHub::listen(std::string event, std::string page, std::int64_t handler) {
    const auto id = m_next_id++;
    m_subscriptions.push_back({id, std::move(event), std::move(page), handler});
    return id;
}

void EventHub::unlisten(std::string_view event, std::uint32_t event_id) {
    std::erase_if(m_subscriptions, [&](const Subscription& subscription) {
        return subscription.event_id == event_id && subscription.event == event;
    });
}

void EventHub::clear() {
    m_subscriptions.clear();
}

// Gives copies in listen order, and PageRoad::deliver calls the handlers in that same order.
std::vector<Subscription> EventHub::subscribers(std::string_view event) const {
    std::vector<Subscription> found;
    for (const auto& subscription : m_subscriptions) {
        if (subscription.event == event) {
            found.push_back(subscription);
        }
    }
    return found;
}

}  // namespace tavrune::shell
