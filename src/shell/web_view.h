#pragma once

// The web view of a window: its own web context (website data and cache in the profile folder),
// its own content manager, the custom scheme, and the navigation policy that keeps the view on
// the program's own origin.

#include <webkit2/webkit2.h>

#include <filesystem>
#include <string>

#include "shell/page_scheme.h"
#include "shell/ref_ptr.h"

namespace tavrune::shell {

struct WebViewOptions {
    std::string scheme;
    std::string origin;
    ServePage serve;
    std::filesystem::path data_folder;
    std::filesystem::path cache_folder;
    // Lets WebKitWebDriver drive this view (tests only).
    bool automation = false;
    std::string product_name;
    std::string version;
};

struct WebViewParts {
    GObjectPtr<WebKitWebContext> context;
    GObjectPtr<WebKitUserContentManager> content;
    WebKitWebView* view = nullptr;  // floating until a container takes it
};

WebViewParts create_web_view(WebViewOptions options);

// Whether the view may go to `address`: only addresses of the program's own origin.
bool navigation_allowed(std::string_view address, std::string_view origin);

}  // namespace tavrune::shell
