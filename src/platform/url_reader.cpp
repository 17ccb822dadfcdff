/*
 * Wraps libcurl's URL API. create makes the parser handle, set parses a text into it and part
 * reads one component back, with every libcurl error code turned into its message text.
 */
#include "platform/url_reader.h"

namespace tavrune::platform {

Result<UrlReader> UrlReader::create() {
    CurlUrl url(curl_url());
    if (!url) {
        return fail(std::string("out of memory"));
    }
    return UrlReader(std::move(url));
}

Status UrlReader::set(std::string_view text, unsigned int flags) {
    if (text.find('\0') != std::string_view::npos) {
        return fail(std::string(curl_url_strerror(CURLUE_MALFORMED_INPUT)));
    }
    const CURLUcode rc = curl_url_set(m_url.get(), CURLUPART_URL, std::string(text).c_str(), flags);
    if (rc != CURLUE_OK) {
        return fail(std::string(curl_url_strerror(rc)));
    }
    return {};
}

Result<std::string> UrlReader::part(CURLUPart part, unsigned int flags) const {
    char* raw = nullptr;
    const CURLUcode rc = curl_url_get(m_url.get(), part, &raw, flags);
    // Taken into CurlText before any check, so every return path holds the text libcurl handed
    // back.
    const CurlText text(raw);
    if (rc != CURLUE_OK) {
        return fail(std::string(curl_url_strerror(rc)));
    }
    // An OK code that still gives no text is reported as out of memory.
    if (!text) {
        return fail(std::string(curl_url_strerror(CURLUE_OUT_OF_MEMORY)));
    }
    return std::string(text.get());
}

}  // namespace tavrune::platform
