#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"

namespace tavrune::records {

// Where background threads send their events: the shell in the program, a recorder in tests.
// `emit` hands the event on and never waits for the main thread.
class EventSink {
public:
    virtual ~EventSink() = default;
    virtual platform::Status emit(std::string_view name, std::string json_text) = 0;
};

}  // namespace tavrune::records
