#include "update/https_get.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace tavrune::update {

namespace {

struct CurlEasyRelease {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyRelease>;

void ensure_curl_initialised() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
    CURL* easy = nullptr;
    BodySink* sink = nullptr;
    std::uint64_t max_bytes = 0;
    std::uint64_t received = 0;
    bool started = false;
    std::string failure;  // our own reason for ending the transfer early
};

void start_body(Transfer& transfer) {
    curl_off_t length = -1;
    curl_easy_getinfo(transfer.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    transfer.started = true;
    transfer.sink->started(length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length))
                                       : std::nullopt);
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
            transfer.failure = "the server answered with status " + std::to_string(status);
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
        transfer.sink->chunk(std::string_view(data, length));
    }
    return length;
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
              set(CURLOPT_CONNECTTIMEOUT, static_cast<long>(rules.connect_timeout.count())) &&
              set(CURLOPT_LOW_SPEED_LIMIT, 1L) &&
              set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(rules.stall_timeout.count())) &&
              set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(rules.max_bytes)) &&
              set(CURLOPT_FAILONERROR, 1L) && set(CURLOPT_HTTPGET, 1L) &&
              set(CURLOPT_USERAGENT, rules.user_agent.c_str()) && set(CURLOPT_ERRORBUFFER, error_text) &&
              set(CURLOPT_WRITEFUNCTION, &on_body) && set(CURLOPT_WRITEDATA, &transfer);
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
    ensure_curl_initialised();
    CurlEasy easy(curl_easy_init());
    if (!easy) {
        return fail(std::string("the HTTP client could not be created"));
    }
    Transfer transfer;
    transfer.easy = easy.get();
    transfer.sink = &sink;
    transfer.max_bytes = rules.max_bytes;
    char error_text[CURL_ERROR_SIZE] = {};
    if (!set_options(easy.get(), url, rules, transfer, error_text)) {
        return fail(std::string("the HTTP client could not be set up"));
    }
    const CURLcode code = curl_easy_perform(easy.get());
    if (!transfer.failure.empty()) {
        return fail(transfer.failure);
    }
    if (code == CURLE_FILESIZE_EXCEEDED) {
        return fail(too_large(rules.max_bytes));
    }
    if (code != CURLE_OK) {
        return fail(std::string(error_text[0] != '\0' ? error_text : curl_easy_strerror(code)));
    }
    long status = 0;
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) {
        return fail("the server answered with status " + std::to_string(status));
    }
    if (!transfer.started) {
        start_body(transfer);
    }
    return {};
}

}  // namespace tavrune::update
