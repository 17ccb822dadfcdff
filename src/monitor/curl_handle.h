#pragma once

// Owners of libcurl's handles.

#include <curl/curl.h>

#include <memory>

namespace tavrune::monitor {

struct CurlEasyRelease {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct CurlMultiRelease {
    void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
struct CurlUrlRelease {
    void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
struct CurlListRelease {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct CurlTextRelease {
    void operator()(char* text) const { curl_free(text); }
};

using CurlEasy = std::unique_ptr<CURL, CurlEasyRelease>;
using CurlMulti = std::unique_ptr<CURLM, CurlMultiRelease>;
using CurlUrl = std::unique_ptr<CURLU, CurlUrlRelease>;
using CurlList = std::unique_ptr<curl_slist, CurlListRelease>;
using CurlText = std::unique_ptr<char, CurlTextRelease>;

// libcurl's process-wide set-up, done once before the first handle.
void ensure_curl_initialised();

}  // namespace tavrune::monitor
