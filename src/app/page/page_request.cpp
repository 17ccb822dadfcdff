/*
 * Maps a web-view address to a page-table entry. request_path strips query, fragment and origin,
 * page_key normalises slashes, and answer_page_request tries the path and then three fallbacks,
 * logging each fallback before it tries it. HTML answers carry a Content-Security-Policy header:
 * the base policy plus a script-src of 'self' and the table's digests.
 */
#include "app/page/page_request.h"

#include <array>

#include "app/page/page_origin.h"
#include "commands/log_output.h"

namespace tavrune::app {

namespace {

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The part of `address` after the program's origin, without query or fragment; empty for an
// address under any other origin.
std::string_view request_path(std::string_view address) {
    address = address.substr(0, address.find_first_of("?#"));
    if (address.substr(0, page_origin.size()) != page_origin) {
        return {};
    }
    const std::string_view rest = address.substr(page_origin.size());
    return rest.empty() || rest.front() == '/' ? rest : std::string_view();
}

// The digests for all files come first, then those listed for this HTML key; an empty policy
// yields the script-src directive alone.
std::string policy_header(const PageTable& table, std::string_view policy, std::string_view key) {
    std::string header(policy);
    if (!header.empty()) {
        header += "; ";
    }
    header += "script-src 'self'";
    for (const auto digest : table.all_files_digests()) {
        header += ' ';
        header += digest;
    }
    for (const auto digest : table.html_digests(key)) {
        header += ' ';
        header += digest;
    }
    return header;
}

}  // namespace

void log_to_output(std::string_view line) {
    commands::log_record(page_log_target, commands::LogLevel::debug, line);
}

std::string page_key(std::string_view path) {
    std::string key = "/";
    std::size_t start = 0;
    // The <= takes the last part, which ends at path.size(). Empty parts from doubled or edge
    // slashes are skipped: "a//b/" gives "/a/b", and "" gives "/".
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        if (end > start) {
            if (key.size() > 1) {
                key += '/';
            }
            key.append(path.substr(start, end - start));
        }
        start = end + 1;
    }
    return key;
}

std::string_view page_content_type(std::string_view key) {
    constexpr std::array<std::pair<std::string_view, std::string_view>, 4> types{{
        {".html", "text/html"},
        {".css", "text/css"},
        {".js", "text/javascript"},
        {".svg", "image/svg+xml"},
    }};
    for (const auto& [extension, type] : types) {
        if (ends_with(key, extension)) {
            return type;
        }
    }
    return "application/octet-stream";
}

std::optional<PageResponse> answer_page_request(const PageTable& table, std::string_view policy,
                                                std::string_view address, const FallbackLog& log) {
    std::string_view path = request_path(address);
    // An address under another origin, or the bare origin, serves index.html. Otherwise the
    // leading '/' is dropped so each try builds on the bare path.
    if (path.empty()) {
        path = "index.html";
    } else {
        path.remove_prefix(1);
    }
    const std::string shown(path);
    const std::array<std::string, 4> tries{shown, shown + ".html", shown + "/index.html", "index.html"};
    const std::array<std::string, 3> announcements{
        "Asset `" + shown + "` not found; fallback to " + shown + ".html",
        "Asset `" + shown + "` not found; fallback to " + shown + "/index.html",
        "Asset `" + shown + "` not found; fallback to index.html",
    };
    // The first try is silent and each later try logs its line first, so reaching index.html as
    // the last resort logs all three lines.
    for (std::size_t i = 0; i < tries.size(); ++i) {
        if (i > 0 && log) {
            log(announcements[i - 1]);
        }
        std::string key = page_key(tries[i]);
        auto body = table.get(key);
        if (!body) {
            continue;
        }
        PageResponse response;
        response.content_type = page_content_type(key);
        // The header follows the normalised key of the entry that answered, so a fallback to
        // "/x/index.html" still gets it.
        if (ends_with(key, ".html")) {
            response.headers.emplace_back("Content-Security-Policy", policy_header(table, policy, key));
        }
        response.key = std::move(key);
        response.body = std::move(*body);
        return response;
    }
    return std::nullopt;
}

}  // namespace tavrune::app
