#pragma once

// The page's event subscriptions: which page callback hears which event name. Used on the
// main thread only.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavrune::shell {

struct Subscription {
    std::uint32_t event_id = 0;
    std::string event;
    std::string page;  // the token of the page that subscribed
    std::int64_t handler = 0;
};

class EventHub {
public:
    // Adds a subscription and gives its event id (counting up from 1 over the process).
    std::uint32_t listen(std::string event, std::string page, std::int64_t handler);
    // Removes the subscription `event_id` of `event`; nothing when there is none.
    void unlisten(std::string_view event, std::uint32_t event_id);
    // Drops every subscription: the page that made them is gone.
    void clear();

    std::vector<Subscription> subscribers(std::string_view event) const;
    std::size_t size() const { return m_subscriptions.size(); }

private:
    std::uint32_t m_next_id = 1;
    std::vector<Subscription> m_subscriptions;
};

}  // namespace tavrune::shell
