#include "monitor/http_probe.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "monitor/http_host_lookup.h"
#include "platform/curl_handle.h"
#include "platform/socket_wait.h"

namespace tavrune::monitor {

using platform::fail;
using platform::Result;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int max_redirects = 5;
// One exchange (connect, request and head) may take this many times the time-out.
constexpr int exchange_limit_factor = 4;

// The kinds of transport failure, as the failure texts name them.
constexpr std::string_view kind_bad_url = "Bad URL";
constexpr std::string_view kind_unknown_scheme = "Unknown Scheme";
constexpr std::string_view kind_dns_failed = "Dns Failed";
constexpr std::string_view kind_connection_failed = "Connection Failed";
constexpr std::string_view kind_too_many_redirects = "Too Many Redirects";
constexpr std::string_view kind_bad_status = "Bad Status";
constexpr std::string_view kind_bad_header = "Bad Header";
constexpr std::string_view kind_network_error = "Network Error";

// "{url}: {kind}[: {detail}][: {cause}]"; without a known URL the text starts with the kind.
std::string transport_failure(const std::optional<std::string>& url, std::string_view kind,
                              std::string_view detail = {}, std::string_view cause = {}) {
    std::string text;
    if (url) {
        text = *url + ": ";
    }
    text += kind;
    if (!detail.empty()) {
        text += ": ";
        text += detail;
    }
    if (!cause.empty()) {
        text += ": ";
        text += cause;
    }
    return text;
}

double elapsed_ms(Clock::time_point start, Clock::time_point end) {
    if (end <= start) {
        return 0.0;
    }
    const auto elapsed = end - start;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - seconds);
    return static_cast<double>(seconds.count()) * 1000.0 + static_cast<double>(nanoseconds.count()) / 1e6;
}

std::string ascii_lower(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return lower;
}

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// The URL the reader holds: absolute, as libcurl writes it back, and whether its scheme is an
// HTTP one.
struct HeldUrl {
    std::string text;
    bool http = false;
};

// Reads `text` alone, or as a reference relative to the URL `url` already holds.
Result<HeldUrl> read_url(platform::UrlReader& url, const std::string& text) {
    // Every scheme parses here, so that a foreign one is told apart from a malformed URL.
    if (auto set = url.set(text, CURLU_NON_SUPPORT_SCHEME); !set) {
        return fail(set.error());
    }
    auto whole = url.part(CURLUPART_URL);
    if (!whole) {
        return fail(std::move(whole).error());
    }
    auto scheme = url.part(CURLUPART_SCHEME);
    if (!scheme) {
        return fail(std::move(scheme).error());
    }
    const std::string lower = ascii_lower(*scheme);
    return HeldUrl{std::move(*whole), lower == "http" || lower == "https"};
}

// What one request learned about its response, filled in by the header callback.
struct Exchange {
    CURL* easy = nullptr;
    bool request_started = false;  // connected, and the request about to be sent
    bool status_line_seen = false;
    bool head_done = false;
    long status = 0;
    std::optional<std::string> location;
    Clock::time_point head_time;
};

int on_request_start(void* user, char*, char*, int, int) {
    static_cast<Exchange*>(user)->request_started = true;
    return CURL_PREREQFUNC_OK;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    const std::size_t length = size * count;
    try {
        const std::string_view line(data, length);
        if (line.starts_with("HTTP/")) {
            // A new response begins (an informational one may come first).
            exchange.status_line_seen = true;
            exchange.location.reset();
            return length;
        }
        if (line == "\r\n" || line == "\n") {
            long code = 0;
            curl_easy_getinfo(exchange.easy, CURLINFO_RESPONSE_CODE, &code);
            if (code >= 100 && code < 200) {
                return length;
            }
            exchange.head_time = Clock::now();
            exchange.status = code;
            exchange.head_done = true;
            // The head is all the probe needs: stop here and leave the body unread.
            return 0;
        }
        const auto colon = line.find(':');
        if (colon != std::string_view::npos && !exchange.location &&
            ascii_lower(trim(line.substr(0, colon))) == "location") {
            exchange.location = std::string(trim(line.substr(colon + 1)));
        }
        return length;
    } catch (...) {
        return 0;
    }
}

std::size_t on_body(char*, std::size_t, std::size_t, void*) {
    return 0;  // never reached: the transfer stops at the end of the head
}

// Drives transfers through libcurl's socket interface, so that this code sees every moment
// bytes arrive and can enforce the per-read time limit itself. libcurl may call back until
// the multi handle is cleaned up, so the driver must outlive it.
class TransferDriver {
public:
    void attach(CURLM* multi) {
        m_multi = multi;
        curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &TransferDriver::on_socket);
        curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
        curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &TransferDriver::on_timer);
        curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
    }

    struct Outcome {
        CURLcode code = CURLE_OK;
        bool read_timed_out = false;
        bool exchange_timed_out = false;
    };

    // `read_limit` bounds every wait for bytes of the answer, `exchange_limit` the whole exchange
    // from connecting to the end of the head, so a peer trickling bytes cannot hold it for ever.
    Outcome run(Exchange& exchange, std::chrono::milliseconds read_limit,
                std::chrono::milliseconds exchange_limit) {
        Outcome outcome;
        if (curl_multi_add_handle(m_multi, exchange.easy) != CURLM_OK) {
            outcome.code = CURLE_FAILED_INIT;
            return outcome;
        }
        const auto exchange_deadline = Clock::now() + exchange_limit;
        std::optional<Clock::time_point> last_read;
        int running = 1;
        std::optional<CURLcode> done;
        while (!exchange.head_done && !done && m_failed == false) {
            const auto now = Clock::now();
            if (now >= exchange_deadline) {
                outcome.exchange_timed_out = true;
                break;
            }
            if (exchange.request_started && !last_read) {
                last_read = now;  // the wait for the first byte of the answer starts here
            }
            std::optional<Clock::time_point> wake = m_timer;
            wake = wake ? std::min(*wake, exchange_deadline) : exchange_deadline;
            if (last_read) {
                const auto read_deadline = *last_read + read_limit;
                if (now >= read_deadline) {
                    outcome.read_timed_out = true;
                    break;
                }
                wake = wake ? std::min(*wake, read_deadline) : read_deadline;
            }

            std::vector<platform::SocketWait> entries;
            entries.reserve(m_sockets.size());
            for (const auto& [fd, what] : m_sockets) {
                entries.push_back({.socket = fd,
                                   .want_read = what == CURL_POLL_IN || what == CURL_POLL_INOUT,
                                   .want_write = what == CURL_POLL_OUT || what == CURL_POLL_INOUT});
            }
            int wait_ms = 100;  // only when libcurl asked for neither a socket nor a timer
            if (wake) {
                const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(*wake - now).count();
                wait_ms = static_cast<int>(std::clamp<long long>(remaining, 0, INT_MAX));
            }
            const auto ready = platform::wait_for_sockets(entries, wait_ms);
            if (!ready) {
                outcome.code = CURLE_RECV_ERROR;
                break;
            }
            if (*ready > 0) {
                for (const platform::SocketWait& entry : entries) {
                    if (!entry.ready) {
                        continue;
                    }
                    int flags = 0;
                    if (entry.readable || entry.hung_up)
                        flags |= CURL_CSELECT_IN;
                    if (entry.writable)
                        flags |= CURL_CSELECT_OUT;
                    if (entry.failed)
                        flags |= CURL_CSELECT_ERR;
                    if (entry.readable && last_read) {
                        last_read = Clock::now();
                    }
                    curl_multi_socket_action(m_multi, static_cast<curl_socket_t>(entry.socket), flags,
                                             &running);
                }
            } else if (m_timer && Clock::now() >= *m_timer) {
                m_timer.reset();
                curl_multi_socket_action(m_multi, CURL_SOCKET_TIMEOUT, 0, &running);
            }
            done = finished(exchange.easy);
        }
        if (done) {
            outcome.code = *done;
        } else if (m_failed) {
            outcome.code = CURLE_OUT_OF_MEMORY;
        }
        // libcurl reports the sockets and timers it gives up through the callbacks.
        curl_multi_remove_handle(m_multi, exchange.easy);
        return outcome;
    }

private:
    std::optional<CURLcode> finished(CURL* easy) {
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(m_multi, &queued)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
                return message->data.result;
            }
        }
        return std::nullopt;
    }

    static int on_socket(CURL*, curl_socket_t fd, int what, void* user, void*) {
        auto& self = *static_cast<TransferDriver*>(user);
        try {
            if (what == CURL_POLL_REMOVE) {
                self.m_sockets.erase(fd);
            } else {
                self.m_sockets[fd] = what;
            }
            return 0;
        } catch (...) {
            self.m_failed = true;
            return -1;
        }
    }

    static int on_timer(CURLM*, long timeout_ms, void* user) {
        auto& self = *static_cast<TransferDriver*>(user);
        if (timeout_ms < 0) {
            self.m_timer.reset();
        } else {
            self.m_timer = Clock::now() + std::chrono::milliseconds(timeout_ms);
        }
        return 0;
    }

    CURLM* m_multi = nullptr;
    std::map<curl_socket_t, int> m_sockets;
    std::optional<Clock::time_point> m_timer;
    bool m_failed = false;
};

std::string_view kind_of(CURLcode code, const Exchange& exchange) {
    switch (code) {
        case CURLE_URL_MALFORMAT:
            return kind_bad_url;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return kind_dns_failed;
        case CURLE_UNSUPPORTED_PROTOCOL:
            // The scheme was checked before the request; after it this is an answer that is no
            // HTTP/1.x status line at all.
            return exchange.request_started ? kind_bad_status : kind_unknown_scheme;
        case CURLE_WEIRD_SERVER_REPLY:
            return exchange.status_line_seen ? kind_bad_header : kind_bad_status;
        default:
            // Connecting covers TCP and TLS; whatever fails before the request goes out is a
            // connection failure, anything later an error of the established connection.
            return exchange.request_started ? kind_network_error : kind_connection_failed;
    }
}

class HttpClient {
public:
    // On the heap and never moved: libcurl keeps pointers to its exchange and error text.
    static Result<std::unique_ptr<HttpClient>> create(std::uint64_t timeout_ms) {
        platform::ensure_curl_initialised();
        std::unique_ptr<HttpClient> owner(new HttpClient());
        HttpClient& client = *owner;
        client.m_easy.reset(curl_easy_init());
        client.m_multi.reset(curl_multi_init());
        curl_slist* headers = curl_slist_append(nullptr, "accept-encoding: gzip");
        client.m_headers.reset(headers);
        if (!client.m_easy || !client.m_multi || !headers) {
            return fail(std::string("cannot create an HTTP client"));
        }
        client.m_driver.attach(client.m_multi.get());
        CURL* easy = client.m_easy.get();
        const long limit_ms = static_cast<long>(std::min<std::uint64_t>(timeout_ms, LONG_MAX));
        const std::string user_agent = std::string("curl/") + curl_version_info(CURLVERSION_NOW)->version;
        const bool configured =
            curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)) ==
                CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, limit_ms) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, 0L) == CURLE_OK &&
            // No proxy, and none from the environment either.
            curl_easy_setopt(easy, CURLOPT_PROXY, "") == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_NOPROXY, "*") == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_TCP_NODELAY, 1L) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_USERAGENT, user_agent.c_str()) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, client.m_error_text.data()) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_HEADERDATA, &client.m_exchange) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &on_request_start) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_PREREQDATA, &client.m_exchange) == CURLE_OK;
        if (!configured) {
            return fail(std::string("cannot configure the HTTP client"));
        }
        return owner;
    }

    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // One GET of `url`, connecting to the addresses of `resolved` (a CURLOPT_RESOLVE entry) when
    // given; the exchange holds what came back, the text describes a failure.
    Result<const Exchange*> get(const std::string& url, std::chrono::milliseconds read_limit,
                                const std::optional<std::string>& resolved) {
        m_exchange = Exchange{};
        m_exchange.easy = m_easy.get();
        m_error_text.fill('\0');
        if (curl_easy_setopt(m_easy.get(), CURLOPT_URL, url.c_str()) != CURLE_OK) {
            return fail(transport_failure(std::nullopt, kind_bad_url));
        }
        if (resolved) {
            // libcurl reads the list when the transfer starts; the one it held before goes then.
            platform::CurlList entries(curl_slist_append(nullptr, resolved->c_str()));
            if (!entries || curl_easy_setopt(m_easy.get(), CURLOPT_RESOLVE, entries.get()) != CURLE_OK) {
                return fail(
                    transport_failure(url, kind_connection_failed, {}, "cannot hand over the address"));
            }
            m_resolve = std::move(entries);
        }
        const auto exchange_limit = read_limit * exchange_limit_factor;
        const auto outcome = m_driver.run(m_exchange, read_limit, exchange_limit);
        if (m_exchange.head_done) {
            return &m_exchange;
        }
        if (outcome.read_timed_out) {
            return fail(transport_failure(url, kind_network_error, {}, "operation timed out"));
        }
        if (outcome.exchange_timed_out) {
            return fail(transport_failure(
                url, kind_network_error, {},
                "operation timed out after " + std::to_string(exchange_limit.count()) + " milliseconds"));
        }
        const std::string_view cause = m_error_text[0] != '\0' ? std::string_view(m_error_text.data())
                                                               : curl_easy_strerror(outcome.code);
        return fail(transport_failure(url, kind_of(outcome.code, m_exchange), {}, trim(cause)));
    }

private:
    HttpClient() = default;

    // Destroyed bottom up: the easy handle first, then the multi handle, and only then what
    // libcurl points into (header list, driver, exchange, error text).
    std::array<char, CURL_ERROR_SIZE> m_error_text{};
    Exchange m_exchange;
    TransferDriver m_driver;
    platform::CurlList m_headers;
    platform::CurlList m_resolve;
    platform::CurlMulti m_multi;
    platform::CurlEasy m_easy;
};

}  // namespace

Result<double> http_probe(const std::string& url, std::uint64_t timeout_ms) {
    auto parser = platform::UrlReader::create();
    if (!parser) {
        return fail(transport_failure(url, kind_bad_url, {}, parser.error()));
    }
    auto first = read_url(*parser, url);
    if (!first) {
        return fail(transport_failure(std::nullopt, kind_bad_url, {}, first.error()));
    }
    if (!first->http) {
        return fail(transport_failure(url, kind_unknown_scheme));
    }
    if (timeout_ms == 0) {
        // A zero limit would mean libcurl's default; no connection can be made in no time.
        return fail(
            transport_failure(url, kind_connection_failed, {}, "Connection timed out after 0 milliseconds"));
    }
    auto client = HttpClient::create(timeout_ms);
    if (!client) {
        return fail(transport_failure(url, kind_connection_failed, {}, client.error()));
    }
    const std::chrono::milliseconds read_limit(
        static_cast<std::int64_t>(std::min<std::uint64_t>(timeout_ms, INT32_MAX)));

    const std::string& first_url = url;
    std::string current = url;
    const auto start = Clock::now();
    for (int redirects = 0;;) {
        // The parser holds the URL about to be requested.
        auto resolved = lookup_url_host(*parser);
        if (!resolved) {
            return fail(transport_failure(current, kind_dns_failed, {}, resolved.error()));
        }
        auto answer = (*client)->get(current, read_limit, *resolved);
        if (!answer) {
            return fail(std::move(answer).error());
        }
        const Exchange& exchange = **answer;
        if (exchange.status >= 300 && exchange.status <= 398 && exchange.location) {
            if (++redirects == max_redirects) {
                return fail(
                    transport_failure(current, kind_too_many_redirects,
                                      "reached max redirects (" + std::to_string(max_redirects) + ")"));
            }
            // The location is resolved against the URL that answered (still in the parser).
            auto next = read_url(*parser, *exchange.location);
            if (!next) {
                return fail(transport_failure(std::nullopt, kind_bad_url, {}, next.error()));
            }
            if (!next->http) {
                return fail(transport_failure(next->text, kind_unknown_scheme));
            }
            current = next->text;
            continue;
        }
        if (exchange.status >= 400) {
            std::string text = current + ": status code " + std::to_string(exchange.status);
            if (redirects > 0) {
                text += " (redirected from " + first_url + ")";
            }
            return fail(std::move(text));
        }
        return elapsed_ms(start, exchange.head_time);
    }
}

}  // namespace tavrune::monitor
