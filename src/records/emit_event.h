#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "platform/result.h"
#include "records/event_name.h"
#include "records/event_sink.h"

namespace tavrune::records {

// Sends one event: the name is checked first, then `write_payload(text)` writes the payload and
// the sink takes it. A name that breaks the rule fails before anything is written.
template <typename WritePayload>
Status emit_event(EventSink& sink, std::string_view name, WritePayload&& write_payload) {
    if (!is_valid_event_name(name)) {
        return fail("invalid event name: " + std::string(name));
    }
    std::string text;
    std::forward<WritePayload>(write_payload)(text);
    return sink.emit(name, std::move(text));
}

}  // namespace tavrune::records
