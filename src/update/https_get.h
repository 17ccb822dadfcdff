#pragma once

// One HTTPS GET with the updater's transport rules: HTTPS only, redirects included; the peer's
// certificate and host name verified; bounded connect time, stall time and size.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace tavrune::update {

struct TransferRules {
    std::filesystem::path ca_file;  // the only certificates trusted when given, else the system's
    std::chrono::seconds connect_timeout{20};
    std::chrono::seconds stall_timeout{30};  // ends a transfer that receives nothing for this long
    std::uint64_t max_bytes = 0;             // the largest body accepted
    std::string user_agent;
};

// Receives the body of a successful response as it arrives.
class BodySink {
public:
    virtual ~BodySink() = default;
    // Called once, before the first chunk, with the length the server announced, if any.
    virtual void started(std::optional<std::uint64_t> content_length) = 0;
    virtual void chunk(std::string_view bytes) = 0;
};

// Whether `address` begins with the scheme "https://" (in any case) and has something after it.
bool is_https_address(std::string_view address);

// Fetches `url`. Succeeds only when the whole body of a 2xx response arrived; fails with what went
// wrong, in libcurl's words for transport failures.
Status https_get(const std::string& url, const TransferRules& rules, BodySink& sink);

}  // namespace tavrune::update
