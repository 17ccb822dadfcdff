#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "records/app_config.h"
#include "records/event_sink.h"

namespace tavrune::trace {

inline constexpr std::chrono::milliseconds trace_rest = std::chrono::seconds(10);

// The rest between two traces; one uninterrupted sleep of the given length.
using RestFunction = std::function<void(std::chrono::milliseconds)>;

// Sleeps the calling thread for the whole `length`.
void sleep_in_one_piece(std::chrono::milliseconds length);

// The trace thread's body: traces `target` again and again, sends each result as
// "tavrune-trace" and rests `trace_rest` after it. `running` is read only at the start and
// after each rest, so a stop takes effect only once the trace in progress and its rest are over.
// `sink` must outlive the thread. A failure inside ends the loop; the thread that runs it (a
// platform::Thread) catches what escapes.
void trace_loop(records::EventSink& sink, records::TargetConfig target, std::uint8_t max_hops,
                std::shared_ptr<std::atomic<bool>> running, RestFunction rest = sleep_in_one_piece);

}  // namespace tavrune::trace
