#pragma once

// One HTTPS GET with the updater's transport rules: HTTPS only, redirects included; the peer's
// certificate and host name verified; bounded connect time, duration, rate and size.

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
    std::chrono::milliseconds connect_timeout = std::chrono::seconds(20);  // TLS handshake included
    std::chrono::milliseconds overall_timeout{0};  // the whole transfer, redirects included; 0: none
    // A transfer whose body arrives at less than `min_rate` bytes a second on average over
    // `min_rate_window`, counted from the connection, ends; 0: no such rule.
    std::uint64_t min_rate = 0;
    std::chrono::milliseconds min_rate_window = std::chrono::seconds(30);
    std::uint64_t max_bytes = 0;  // the largest body accepted
    std::string user_agent;
};

// Receives the body of a successful response as it arrives.
class BodySink {
public:
    virtual ~BodySink() = default;
    // Called once, before the first chunk, with the length the server announced, if any.
    virtual void started(std::optional<std::uint64_t> content_length) = 0;
    // Takes the next piece of the body; a failure ends the transfer with its text.
    virtual platform::Status chunk(std::string_view bytes) = 0;
    // Called now and then once the body has begun (after `started`) until the transfer ends:
    // often while data flows, and about once a second while nothing arrives.
    virtual void tick() {}
};

// Whether `address` begins with the scheme "https://" (in any case) and has something after it.
bool is_https_address(std::string_view address);

// Fetches `url`. Succeeds only when the whole body of a 2xx response arrived; fails with what went
// wrong, in libcurl's words for transport failures, or with the failure of `sink`. A response of
// any other status fails with "the server answered with status {status}", and its body never
// reaches `sink`; so does a redirection that is not followed (one to an address that is not
// HTTPS, or one beyond the tenth). A transfer ended by one of the time rules fails with a text
// that begins "the time ran out: ".
platform::Status https_get(const std::string& url, const TransferRules& rules, BodySink& sink);

}  // namespace tavrune::update
