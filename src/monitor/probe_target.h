#pragma once

#include <cstdint>

#include "records/app_config.h"
#include "records/probe_result.h"

namespace tavrune::monitor {

// Probes `target` once by its `probe_type` ("icmp", "tcp" or "http") and never fails: every
// failure comes back as a result with its error text. Blocks the calling thread; holds no lock
// and shares no state, so several threads may probe at once.
records::ProbeResult probe_target(const records::TargetConfig& target, std::uint64_t timeout_ms);

}  // namespace tavrune::monitor
