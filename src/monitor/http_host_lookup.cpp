#include "monitor/http_host_lookup.h"

#include "monitor/curl_handle.h"
#include "platform/resolve.h"

namespace tavrune::monitor {

namespace {

Result<std::string> url_part(CURLU* url, CURLUPart part, unsigned flags) {
    char* raw = nullptr;
    const CURLUcode rc = curl_url_get(url, part, &raw, flags);
    CurlText text(raw);
    if (rc != CURLUE_OK) {
        return fail(std::string(curl_url_strerror(rc)));
    }
    return std::string(text.get());
}

}  // namespace

Result<std::optional<std::string>> lookup_url_host(CURLU* url) {
    // libcurl connects to the international form of a name, so that is the one to look up.
    auto host = url_part(url, CURLUPART_HOST, CURLU_PUNYCODE);
    if (!host) {
        host = url_part(url, CURLUPART_HOST, 0);
    }
    if (!host) {
        return fail(std::move(host).error());
    }
    auto port = url_part(url, CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!port) {
        return fail(std::move(port).error());
    }
    if (host->starts_with('[') || platform::parse_ipv4_literal(*host)) {
        return std::optional<std::string>();
    }
    const auto addresses = platform::resolve_socket_addresses(*host + ":" + *port);
    if (!addresses) {
        return fail(addresses.error());
    }
    if (addresses->empty()) {
        return fail("failed to look up " + *host + ": no address");
    }
    std::string entry = *host + ":" + *port + ":";
    for (std::size_t i = 0; i < addresses->size(); ++i) {
        if (i > 0) {
            entry += ",";
        }
        entry += platform::address_text((*addresses)[i]);
    }
    return std::optional<std::string>(std::move(entry));
}

}  // namespace tavrune::monitor
