#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/thread.h"

namespace tavrune::trace {

// The handle of the repeated trace's thread, behind its own lock.
struct TraceThreadSlot {
    std::mutex mutex;
    std::optional<platform::Thread> handle;
};

// Managed state of the repeated trace. `running` is shared with the trace thread, which keeps
// its own reference and only reads it; the main thread alone sets and clears it and alone takes
// the slot's lock.
struct TraceState {
    std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<TraceThreadSlot> trace_thread = std::make_shared<TraceThreadSlot>();
};

}  // namespace tavrune::trace
