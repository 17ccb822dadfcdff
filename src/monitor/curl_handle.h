#pragma once

// Owners of libcurl's handles.

#include <curl/curl.h>

#include "platform/handle.h"

namespace tavrune::monitor {

using CurlEasy = platform::Handle<CURL*, &curl_easy_cleanup>;
using CurlMulti = platform::Handle<CURLM*, &curl_multi_cleanup>;
using CurlUrl = platform::Handle<CURLU*, &curl_url_cleanup>;
using CurlList = platform::Handle<curl_slist*, &curl_slist_free_all>;
using CurlText = platform::Handle<char*, &curl_free>;

// libcurl's process-wide set-up, done once before the first handle.
void ensure_curl_initialised();

}  // namespace tavrune::monitor
