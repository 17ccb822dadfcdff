#pragma once

// The HTTP probe: one GET (and the redirects it leads to) with a client built for this call.

#include <cstdint>
#include <string>

#include "platform/result.h"

namespace tavrune::monitor {

// Requests `url` and answers the latency in milliseconds up to the final response head, or
// the failure text ("{url}: {kind}[: {detail}][: {cause}]", "{url}: status code {status}"
// with " (redirected from {first url})" after redirects). The body is never read.
// `timeout_ms` limits the connect and every wait for bytes, and four times it each exchange of
// the probe (connect, request and head, for every redirect); 0 fails at once. Host names (of the
// URL and of every redirect) are looked up before, with the system resolver and no time limit.
platform::Result<double> http_probe(const std::string& url, std::uint64_t timeout_ms);

}  // namespace tavrune::monitor
