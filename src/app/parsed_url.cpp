#include "app/parsed_url.h"

#include <curl/curl.h>

#include <charconv>
#include <memory>

namespace tavrune::app {

namespace {

struct UrlRelease {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct TextRelease {
    void operator()(char* text) const { curl_free(text); }
};
using Url = std::unique_ptr<CURLU, UrlRelease>;
using Text = std::unique_ptr<char, TextRelease>;

bool get_part(CURLU* url, CURLUPart part, std::string& out, unsigned int flags = 0) {
    char* raw = nullptr;
    const CURLUcode rc = curl_url_get(url, part, &raw, flags);
    Text text(raw);
    if (rc != CURLUE_OK || !text) {
        return false;
    }
    out = text.get();
    return true;
}

}  // namespace

Result<ParsedUrl> parse_url(std::string_view text) {
    const auto invalid = [&] { return fail("`" + std::string(text) + "` is no URL"); };
    Url url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_URL, std::string(text).c_str(), 0) != CURLUE_OK) {
        return invalid();
    }
    ParsedUrl parsed;
    std::string port;
    if (!get_part(url.get(), CURLUPART_URL, parsed.text) ||
        !get_part(url.get(), CURLUPART_SCHEME, parsed.scheme) ||
        !get_part(url.get(), CURLUPART_HOST, parsed.host) ||
        !get_part(url.get(), CURLUPART_PORT, port, CURLU_DEFAULT_PORT) ||
        !get_part(url.get(), CURLUPART_PATH, parsed.path)) {
        return invalid();
    }
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), parsed.port);
    if (error != std::errc() || end != port.data() + port.size()) {
        return invalid();
    }
    return parsed;
}

}  // namespace tavrune::app
