/*
 * Keeps each emitted event under a mutex, after calling the optional on_emit hook outside the
 * lock; events() hands out a copy in arrival order.
 */
#include "support/recording_sink.h"

namespace tavrune::test {

platform::Status RecordingSink::emit(std::string_view name, std::string json_text) {
    if (on_emit) {
        on_emit(name, json_text);
    }
    {
        std::lock_guard lock(m_mutex);
        m_events.push_back({std::string(name), std::move(json_text)});
    }
    // The event is stored before the failure is returned, so tests can still see sends that
    // failed.
    if (fail_sends) {
        return platform::fail(std::string("no page takes the event"));
    }
    return {};
}

std::vector<RecordingSink::Event> RecordingSink::events() const {
    std::lock_guard lock(m_mutex);
    return m_events;
}

std::size_t RecordingSink::size() const {
    std::lock_guard lock(m_mutex);
    return m_events.size();
}

}  // namespace tavrune::test
