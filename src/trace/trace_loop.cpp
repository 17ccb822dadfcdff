/*
 * Runs traces back to back on the calling thread, emitting each result and resting between them
 * until the shared flag is cleared.
 */
#include "trace/trace_loop.h"

#include <thread>

#include "trace/trace_event.h"
#include "trace/trace_route.h"

namespace tavrune::trace {

void sleep_in_one_piece(std::chrono::milliseconds length) {
    std::this_thread::sleep_for(length);
}

void trace_loop(records::EventSink& sink, records::TargetConfig target, std::uint8_t max_hops,
                std::shared_ptr<std::atomic<bool>> running, RestFunction rest) {
    // A stop requested before the thread starts means that no trace runs at all.
    if (!running->load()) {
        return;
    }
    while (true) {
        {
            const records::TraceResult result = trace_route(target, max_hops);
            emit_trace_result(sink, result);
        }
        // Every rest gets the same fixed length, trace_rest; the flag is checked only after `rest`
        // returns.
        rest(trace_rest);
        if (!running->load()) {
            return;
        }
    }
}

}  // namespace tavrune::trace
