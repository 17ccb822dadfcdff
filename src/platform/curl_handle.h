#pragma once

// libcurl behind one layer: owners of its handles and its process-wide set-up. Every module that
// speaks HTTP or reads URLs takes libcurl's handles through these owners.

#include <curl/curl.h>

#include "platform/handle.h"

namespace tavrune::platform {

using CurlEasy = Handle<CURL*, &curl_easy_cleanup>;
using CurlMulti = Handle<CURLM*, &curl_multi_cleanup>;
using CurlUrl = Handle<CURLU*, &curl_url_cleanup>;
using CurlList = Handle<curl_slist*, &curl_slist_free_all>;
using CurlText = Handle<char*, &curl_free>;

// libcurl's process-wide set-up, done once in the process before the first transfer handle.
void ensure_curl_initialised();

}  // namespace tavrune::platform
