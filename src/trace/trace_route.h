#pragma once

#include <cstdint>

#include "records/app_config.h"
#include "records/trace_result.h"

namespace tavrune::trace {

// The wait for each hop's echo; fixed, no setting changes it.
inline constexpr std::uint32_t trace_hop_timeout_ms = 3000;

// Traces the route to `target.address` with ICMP echoes of rising time to live, whatever the
// target's probe type, and stops when the target answers or after `max_hops` hops. Never fails:
// every kind of trouble shows as hops marked "***". Blocks for up to 3 s per hop.
records::TraceResult trace_route(const records::TargetConfig& target, std::uint8_t max_hops);

}  // namespace tavrune::trace
