#pragma once

// How the shell's custom scheme answers one request of the web view from the page table.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/page/page_table.h"

namespace tavrune::app {

// The log target of the page's serving.
inline constexpr std::string_view page_log_target = "tavrune_page";

struct PageResponse {
    std::string key;  // the entry that answered
    std::vector<std::uint8_t> body;
    std::string_view content_type;
    std::vector<std::pair<std::string, std::string>> headers;  // besides the content type
};

// Takes each fallback line; `log_to_output` writes it through the log output at debug level.
using FallbackLog = std::function<void(std::string_view line)>;
void log_to_output(std::string_view line);

// Answers `address` (a full address; only one under `page_origin` names a file): the file its
// path names, else the fallbacks "{path}.html", "{path}/index.html" and "index.html", each
// announced on `log`. HTML answers carry the "Content-Security-Policy" header: `policy` with a
// "script-src" directive of 'self' and the table's digests. None only when not even
// "/index.html" can be served.
std::optional<PageResponse> answer_page_request(const PageTable& table, std::string_view policy,
                                                std::string_view address,
                                                const FallbackLog& log = log_to_output);

// The content type of a key, by its extension.
std::string_view page_content_type(std::string_view key);

// The request's path turned into a key: a leading "/" and "/" between the non-empty parts.
std::string page_key(std::string_view path);

}  // namespace tavrune::app
