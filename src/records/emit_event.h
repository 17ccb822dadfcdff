#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "platform/result.h"
#include "records/event_sink.h"

namespace tavrune::records {

// Sends one event: `write_payload(text)` writes the payload and the sink takes it, or refuses it
// with its reason (the sink checks the name).
template <typename WritePayload>
platform::Status emit_event(EventSink& sink, std::string_view name, WritePayload&& write_payload) {
    std::string text;
    std::forward<WritePayload>(write_payload)(text);
    return sink.emit(name, std::move(text));
}

}  // namespace tavrune::records
