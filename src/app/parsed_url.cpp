/*
 * Parses an address with the platform URL reader and copies its normalised text, scheme, host,
 * port and path into a `ParsedUrl`, failing with a single message on any problem.
 */
#include "app/parsed_url.h"

#include <charconv>

#include "platform/url_reader.h"

namespace tavrune::app {

platform::Result<ParsedUrl> parse_url(std::string_view text) {
    const auto invalid = [&] { return platform::fail("`" + std::string(text) + "` is no URL"); };
    auto url = platform::UrlReader::create();
    if (!url || !url->set(text)) {
        return invalid();
    }
    const auto read = [&url](CURLUPart part, std::string& out, unsigned int flags = 0) {
        auto value = url->part(part, flags);
        if (!value) {
            return false;
        }
        out = std::move(*value);
        return true;
    };
    ParsedUrl parsed;
    std::string port;
    // Any part the reader cannot give fails the whole parse. The port is read with
    // `CURLU_DEFAULT_PORT`, so an address without a port gets its scheme's default.
    if (!read(CURLUPART_URL, parsed.text) || !read(CURLUPART_SCHEME, parsed.scheme) ||
        !read(CURLUPART_HOST, parsed.host) || !read(CURLUPART_PORT, port, CURLU_DEFAULT_PORT) ||
        !read(CURLUPART_PATH, parsed.path)) {
        return invalid();
    }
    // The port text must be all digits and fit in 16 bits: "99999" overflows and fails, and so do
    // empty text and trailing characters.
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), parsed.port);
    if (error != std::errc() || end != port.data() + port.size()) {
        return invalid();
    }
    return parsed;
}

}  // namespace tavrune::app
