#include <cstddef>
#include <string_view>

#include "commands/commands.h"
#include "commands/fatal.h"
#include "monitor/monitor_state.h"
#include "monitor/probe_loop.h"
#include "monitor/probe_target.h"
#include "platform/thread.h"
#include "trace/trace_loop.h"
#include "trace/trace_route.h"
#include "trace/trace_state.h"

namespace tavrune::commands {

namespace {

// The stack a standard thread gets from the system by default.
constexpr std::size_t loop_stack_size = 8 * 1024 * 1024;

// Starts the background thread `name`; a thread that cannot be started is fatal. A failure inside
// ends the thread quietly (platform::Thread catches it); its handle stays where it was stored.
platform::Thread start_thread(std::string_view name, std::function<void()> body) {
    auto thread = platform::Thread::start(name, loop_stack_size, std::move(body));
    if (!thread) {
        fatal("failed to spawn thread");
    }
    return std::move(thread).value();
}

// Stores `handle` in `slot`; a handle still there is let go without waiting for its thread.
void store_handle(std::optional<platform::Thread>& slot, platform::Thread handle) {
    if (slot && slot->joinable()) {
        slot->detach();
    }
    slot = std::move(handle);
}

void join_quietly(platform::Thread& thread) {
    if (thread.joinable()) {
        (void)thread.join();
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
    platform::Thread handle = start_thread(
        "tavrune-probe", [app_state, db, sink, flag] { monitor::probe_loop(*app_state, *db, *sink, flag); });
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
        platform::Thread handle = std::move(*monitor.probe_thread);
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
    platform::Thread handle =
        start_thread("tavrune-trace", [sink, target = std::move(target), max_hops, running] {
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
        platform::Thread handle = std::move(*tracing.trace_thread->handle);
        tracing.trace_thread->handle.reset();
        join_quietly(handle);
    }
    return std::string("null");
}

}  // namespace tavrune::commands
