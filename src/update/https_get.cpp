#include "update/https_get.h"

#include <chrono>
#include <optional>
#include <string_view>

#include "platform/curl_handle.h"

namespace tavrune::update {

using platform::fail;
using platform::Status;

namespace {

using Clock = std::chrono::steady_clock;

struct Transfer {
    CURL* easy = nullptr;
    BodySink* sink = nullptr;
    const TransferRules* rules = nullptr;
    std::uint64_t max_bytes = 0;
    std::uint64_t received = 0;
    bool started = false;
    std::string failure;  // our own reason for ending the transfer early

    Clock::time_point begun;
    // The rate rule's current window: when it began and how much had arrived by then. It begins
    // once the connection is made, and again each time the window's share has arrived.
    std::optional<Clock::time_point> window_begun;
    std::uint64_t window_received = 0;
};

std::string duration_text(std::chrono::milliseconds duration) {
    const auto count = duration.count();
    if (count % 1000 != 0) {
        return std::to_string(count) + " ms";
    }
    return std::to_string(count / 1000) + (count == 1000 ? " second" : " seconds");
}

constexpr std::string_view time_ran_out = "the time ran out: ";

std::string overall_time_ran_out(const TransferRules& rules) {
    return std::string(time_ran_out) + "the transfer did not end within " +
           duration_text(rules.overall_timeout);
}

// Called by libcurl often while data flows and about once a second while nothing does.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& transfer = *static_cast<Transfer*>(user);
    const TransferRules& rules = *transfer.rules;
    if (transfer.started) {
        transfer.sink->tick();
    }
    const auto now = Clock::now();
    if (rules.overall_timeout.count() > 0 && now - transfer.begun >= rules.overall_timeout) {
        transfer.failure = overall_time_ran_out(rules);
        return 1;
    }
    if (rules.min_rate == 0) {
        return 0;
    }
    if (!transfer.window_begun) {
        curl_off_t connected = 0;
        if (curl_easy_getinfo(transfer.easy, CURLINFO_APPCONNECT_TIME_T, &connected) != CURLE_OK ||
            connected <= 0) {
            return 0;
        }
        transfer.window_begun = now;
        transfer.window_received = transfer.received;
    }
    // The share of one window, in bytes: the rate times the window's length.
    const auto window_ms = static_cast<std::uint64_t>(rules.min_rate_window.count());
    const std::uint64_t share = (rules.min_rate * window_ms + 999) / 1000;
    if (transfer.received - transfer.window_received >= share) {
        transfer.window_begun = now;
        transfer.window_received = transfer.received;
    } else if (now - *transfer.window_begun >= rules.min_rate_window) {
        transfer.failure = std::string(time_ran_out) + "less than " + std::to_string(rules.min_rate) +
                           " bytes a second arrived over " + duration_text(rules.min_rate_window);
        return 1;
    }
    return 0;
}

void start_body(Transfer& transfer) {
    curl_off_t length = -1;
    curl_easy_getinfo(transfer.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    transfer.started = true;
    transfer.sink->started(length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length))
                                       : std::nullopt);
}

std::string status_text(long status) {
    return "the server answered with status " + std::to_string(status);
}

std::string too_large(std::uint64_t max_bytes) {
    return "the response is larger than the limit of " + std::to_string(max_bytes) + " bytes";
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    if (!transfer.started) {
        long status = 0;
        curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
        if (status < 200 || status > 299) {
            // Neither counted nor told: the body of an error is no part of what was asked for.
            transfer.failure = status_text(status);
            return CURL_WRITEFUNC_ERROR;
        }
        start_body(transfer);
    }
    if (length > transfer.max_bytes - transfer.received) {
        transfer.failure = too_large(transfer.max_bytes);
        return CURL_WRITEFUNC_ERROR;
    }
    transfer.received += length;
    if (length > 0) {
        if (auto taken = transfer.sink->chunk(std::string_view(data, length)); !taken) {
            transfer.failure = taken.error();
            return CURL_WRITEFUNC_ERROR;
        }
    }
    return length;
}

// The connect time-out, never beyond the overall one: the connection is bounded by libcurl alone.
std::chrono::milliseconds connect_timeout(const TransferRules& rules) {
    if (rules.overall_timeout.count() > 0 && rules.overall_timeout < rules.connect_timeout) {
        return rules.overall_timeout;
    }
    return rules.connect_timeout;
}

bool set_options(CURL* easy, const std::string& url, const TransferRules& rules, Transfer& transfer,
                 char* error_text) {
    const auto set = [&](CURLoption option, auto value) {
        return curl_easy_setopt(easy, option, value) == CURLE_OK;
    };
    bool ok = set(CURLOPT_URL, url.c_str()) && set(CURLOPT_NOSIGNAL, 1L) &&
              set(CURLOPT_PROTOCOLS_STR, "https") && set(CURLOPT_REDIR_PROTOCOLS_STR, "https") &&
              set(CURLOPT_FOLLOWLOCATION, 1L) && set(CURLOPT_MAXREDIRS, 10L) &&
              set(CURLOPT_SSL_VERIFYPEER, 1L) && set(CURLOPT_SSL_VERIFYHOST, 2L) &&
              set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_timeout(rules).count())) &&
              set(CURLOPT_NOPROGRESS, 0L) && set(CURLOPT_XFERINFOFUNCTION, &on_progress) &&
              set(CURLOPT_XFERINFODATA, &transfer) &&
              set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(rules.max_bytes)) &&
              set(CURLOPT_HTTPGET, 1L) && set(CURLOPT_USERAGENT, rules.user_agent.c_str()) &&
              set(CURLOPT_ERRORBUFFER, error_text) && set(CURLOPT_WRITEFUNCTION, &on_body) &&
              set(CURLOPT_WRITEDATA, &transfer);
    if (ok && !rules.ca_file.empty()) {
        // Only this file: no certificate folder of the system besides it.
        ok = set(CURLOPT_CAINFO, rules.ca_file.c_str()) && set(CURLOPT_CAPATH, static_cast<char*>(nullptr));
    }
    return ok;
}

}  // namespace

bool is_https_address(std::string_view address) {
    constexpr std::string_view scheme = "https://";
    if (address.size() <= scheme.size()) {
        return false;
    }
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        const char c = address[i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != scheme[i]) {
            return false;
        }
    }
    return true;
}

Status https_get(const std::string& url, const TransferRules& rules, BodySink& sink) {
    platform::ensure_curl_initialised();
    platform::CurlEasy easy(curl_easy_init());
    if (!easy) {
        return fail(std::string("the HTTP client could not be created"));
    }
    Transfer transfer;
    transfer.easy = easy.get();
    transfer.sink = &sink;
    transfer.rules = &rules;
    transfer.max_bytes = rules.max_bytes;
    char error_text[CURL_ERROR_SIZE] = {};
    if (!set_options(easy.get(), url, rules, transfer, error_text)) {
        return fail(std::string("the HTTP client could not be set up"));
    }
    transfer.begun = Clock::now();
    const CURLcode code = curl_easy_perform(easy.get());
    long status = 0;
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
    // An error status is what went wrong, whatever its body did after it (too large, too slow).
    if (status >= 400) {
        return fail(status_text(status));
    }
    // So is a redirection that libcurl would not follow: to a scheme other than HTTPS, or past the
    // last one allowed. It ends the transfer once the redirection's answer is in.
    if (status >= 300 && (code == CURLE_UNSUPPORTED_PROTOCOL || code == CURLE_TOO_MANY_REDIRECTS)) {
        return fail(status_text(status));
    }
    if (!transfer.failure.empty()) {
        return fail(transfer.failure);
    }
    if (code == CURLE_FILESIZE_EXCEEDED) {
        return fail(too_large(rules.max_bytes));
    }
    if (code == CURLE_OPERATION_TIMEDOUT) {
        // Only the connect time-out is libcurl's own.
        if (connect_timeout(rules) < rules.connect_timeout) {
            return fail(overall_time_ran_out(rules));
        }
        return fail(std::string(time_ran_out) +
                    (error_text[0] != '\0' ? error_text : curl_easy_strerror(code)));
    }
    if (code != CURLE_OK) {
        return fail(std::string(error_text[0] != '\0' ? error_text : curl_easy_strerror(code)));
    }
    if (status < 200 || status > 299) {
        return fail(status_text(status));
    }
    if (!transfer.started) {
        start_body(transfer);
    }
    return {};
}

}  // namespace tavrune::update
