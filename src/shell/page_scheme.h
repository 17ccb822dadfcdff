#pragma once

// The custom scheme that serves the page to the web view from memory.

#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <string_view>

#include "shell/shell_settings.h"

namespace tavrune::shell {

using ServePage = std::function<PageResponse(std::string_view address)>;

// Registers `scheme` on `context` as a secure scheme answered by `serve`, with the response's
// headers (its content type among them) as `serve` gives them.
void register_page_scheme(WebKitWebContext* context, const std::string& scheme, ServePage serve);

}  // namespace tavrune::shell
