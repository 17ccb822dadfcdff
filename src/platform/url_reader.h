#pragma once

// The one reader of URLs and their parts: libcurl's URL parser behind an owner. It holds one URL
// at a time; a text is read alone or, when it is a relative reference, against the URL held.
// Failures carry libcurl's own text for the reason.

#include <curl/curl.h>

#include <string>
#include <string_view>
#include <utility>

#include "platform/curl_handle.h"
#include "platform/result.h"

namespace tavrune::platform {

class UrlReader {
public:
    // Fails with "out of memory" when libcurl cannot make a parser.
    static Result<UrlReader> create();

    // Reads `text` (libcurl's CURLU_* flags for setting a URL); on failure the URL held before
    // stays. A text holding a NUL is malformed: libcurl would read only what comes before it.
    Status set(std::string_view text, unsigned int flags = 0);
    // One part of the URL held (libcurl's CURLU_* flags for getting a part).
    Result<std::string> part(CURLUPart part, unsigned int flags = 0) const;

private:
    explicit UrlReader(CurlUrl url) : m_url(std::move(url)) {}
    CurlUrl m_url;
};

}  // namespace tavrune::platform
