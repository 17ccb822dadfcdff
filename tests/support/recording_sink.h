#pragma once

#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "records/event_sink.h"

namespace tavrune::test {

// An event sink that keeps every event it is handed, in order; safe to use from any thread.
class RecordingSink : public records::EventSink {
public:
    struct Event {
        std::string name;
        std::string json;
        bool operator==(const Event&) const = default;
        friend std::ostream& operator<<(std::ostream& out, const Event& event) {
            return out << event.name << ' ' << event.json;
        }
    };

    // Called on the sender's thread before the event is kept; set before the sender starts.
    std::function<void(std::string_view name, const std::string& json)> on_emit;
    // When set, every send is kept and then answered with a failure.
    bool fail_sends = false;

    platform::Status emit(std::string_view name, std::string json_text) override;

    std::vector<Event> events() const;
    std::size_t size() const;

private:
    mutable std::mutex m_mutex;
    std::vector<Event> m_events;
};

}  // namespace tavrune::test
