#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "config/app_state.h"
#include "records/event_sink.h"
#include "storage/db_state.h"

namespace tavrune::monitor {

// One second of the pause between cycles; tests pass their own.
using SleepOneSecond = std::function<void()>;

void sleep_one_second();

// The probe thread's body. Cycle by cycle it copies the configuration, probes each enabled
// target once in list order, records every probe (and every down or up transition) in `db`,
// sends its events to `sink`, then pauses for the smallest interval among the enabled targets
// (1 s when that is 0, 5 s when none is enabled), one second at a time. It returns once it reads
// `stop_flag` set: at the start, before each probe, before each second of the pause and at the
// end of a cycle, so a probe that has begun is always recorded and reported first. A failure
// inside ends the loop; the thread that runs it (a platform::Thread) catches what escapes.
void probe_loop(config::AppState& app, storage::DbState& db, records::EventSink& sink,
                std::shared_ptr<std::atomic<bool>> stop_flag, const SleepOneSecond& sleep = sleep_one_second);

}  // namespace tavrune::monitor
