/*
 * Runs libcurl's global set-up at most once, even when several threads call at the same time.
 */
#include "platform/curl_handle.h"

#include <mutex>

namespace tavrune::platform {

void ensure_curl_initialised() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace tavrune::platform
