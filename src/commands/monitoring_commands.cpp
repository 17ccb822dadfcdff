#include <system_error>
#include <thread>

#include "commands/commands.h"
#include "commands/fatal.h"
#include "monitor/monitor_state.h"
#include "monitor/probe_loop.h"
#include "monitor/probe_target.h"
#include "trace/trace_loop.h"
#include "trace/trace_route.h"
#include "trace/trace_state.h"

namespace tavrune::commands {

namespace {

// Starts a background thread; a thread that cannot be started is fatal.
template <typename Body>
std::thread spawn(Body body) {
    try {
        return std::thread([body = std::move(body)]() mutable {
            // A failure inside ends the thread quietly; its handle stays where it was stored.
            try {
                body();
            } catch (...) {
            }
        });
    } catch (const std::system_error&) {
        fatal("failed to spawn thread");
    }
}

// Stores `handle` in `slot`; a handle still there is let go without waiting for its thread.
void store_handle(std::optional<std::thread>& slot, std::thread handle) {
    if (slot && slot->joinable()) {
        slot->detach();
    }
    slot = std::move(handle);
}

void join_quietly(std::thread& thread) {
    if (thread.joinable()) {
        thread.join();
    }
}

}  // namespace

BodyResult start_monitoring(const AppHandle& app) {
    auto& monitor = app.states->state<monitor::MonitorState>();
    {
        std::lock_guard lock(monitor.probe_thread_mutex);
        if (monitor.probe_thread) {
            return std::string("null");
        }
    }
    auto flag = std::make_shared<std::atomic<bool>>(false);
    {
        std::lock_guard lock(monitor.stop_flag_mutex);
        monitor.stop_flag = flag;
    }
    auto app_state = app.states->shared_state<config::AppState>();
    // Without a managed database the loop still probes and reports; it just stores nothing.
    auto db = app.states->try_state<storage::DbState>();
    if (!db) {
        db = std::make_shared<storage::DbState>();
    }
    auto sink = app.events;
    std::thread handle =
        spawn([app_state, db, sink, flag] { monitor::probe_loop(*app_state, *db, *sink, flag); });
    std::lock_guard lock(monitor.probe_thread_mutex);
    store_handle(monitor.probe_thread, std::move(handle));
    return std::string("null");
}

BodyResult stop_monitoring(const AppHandle& app) {
    auto& monitor = app.states->state<monitor::MonitorState>();
    {
        std::lock_guard lock(monitor.stop_flag_mutex);
        if (monitor.stop_flag) {
            (*monitor.stop_flag)->store(true);
            monitor.stop_flag.reset();
        }
    }
    // The wait happens under the slot's lock; the probe thread never takes it.
    std::lock_guard lock(monitor.probe_thread_mutex);
    if (monitor.probe_thread) {
        std::thread handle = std::move(*monitor.probe_thread);
        monitor.probe_thread.reset();
        join_quietly(handle);
    }
    return std::string("null");
}

BodyResult is_monitoring(const AppHandle& app) {
    auto& monitor = app.states->state<monitor::MonitorState>();
    std::lock_guard lock(monitor.probe_thread_mutex);
    return std::string(monitor.probe_thread ? "true" : "false");
}

BodyResult test_probe(const records::TargetConfig& target) {
    std::string text;
    records::probe_result_to_json(monitor::probe_target(target, test_probe_timeout_ms), text);
    return text;
}

BodyResult run_trace_once(const records::TargetConfig& target, std::uint8_t max_hops) {
    std::string text;
    records::trace_result_to_json(trace::trace_route(target, max_hops), text);
    return text;
}

BodyResult start_trace(const AppHandle& app, records::TargetConfig target, std::uint8_t max_hops) {
    auto& tracing = app.states->state<trace::TraceState>();
    // Only this thread sets the flag, so testing and then setting it cannot race.
    if (tracing.running->load()) {
        return std::string("null");
    }
    tracing.running->store(true);
    auto sink = app.events;
    auto running = tracing.running;
    std::thread handle = spawn([sink, target = std::move(target), max_hops, running] {
        trace::trace_loop(*sink, target, max_hops, running);
    });
    std::lock_guard lock(tracing.trace_thread->mutex);
    store_handle(tracing.trace_thread->handle, std::move(handle));
    return std::string("null");
}

BodyResult stop_trace(const AppHandle& app) {
    auto& tracing = app.states->state<trace::TraceState>();
    tracing.running->store(false);
    std::lock_guard lock(tracing.trace_thread->mutex);
    if (tracing.trace_thread->handle) {
        std::thread handle = std::move(*tracing.trace_thread->handle);
        tracing.trace_thread->handle.reset();
        join_quietly(handle);
    }
    return std::string("null");
}

}  // namespace tavrune::commands
