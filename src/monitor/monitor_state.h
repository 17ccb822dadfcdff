#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/thread.h"

namespace tavrune::monitor {

// Managed state of the probe thread, written only by the monitoring commands on the main thread.
// A stored handle means monitoring runs; the thread keeps its own reference to its stop flag.
// Each slot has its own lock and no one takes both at once.
struct MonitorState {
    std::mutex probe_thread_mutex;
    std::optional<platform::Thread> probe_thread;

    std::mutex stop_flag_mutex;
    std::optional<std::shared_ptr<std::atomic<bool>>> stop_flag;
};

}  // namespace tavrune::monitor
