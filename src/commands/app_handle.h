#pragma once

#include <memory>

#include "commands/state_manager.h"
#include "records/event_sink.h"

namespace tavrune::commands {

// What a command body and a background thread reach the application through: the managed
// states and the sink that carries events to the pages. Both outlive every user.
struct AppHandle {
    StateManager* states = nullptr;
    std::shared_ptr<records::EventSink> events;
};

}  // namespace tavrune::commands
