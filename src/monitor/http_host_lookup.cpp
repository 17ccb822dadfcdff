/*
 * Looks up the host of the URL held by a UrlReader and builds a libcurl resolve entry from it,
 * skipping address literals; any failing part read or lookup passes its error up unchanged.
 */
#include "monitor/http_host_lookup.h"

#include "platform/resolve.h"

namespace tavrune::monitor {

platform::Result<std::optional<std::string>> lookup_url_host(const platform::UrlReader& url) {
    // libcurl connects to the international form of a name, so that is the one to look up.
    auto host = url.part(CURLUPART_HOST, CURLU_PUNYCODE);
    if (!host) {
        // A host that cannot be given in international form is read as written.
        host = url.part(CURLUPART_HOST);
    }
    if (!host) {
        return platform::fail(std::move(host).error());
    }
    // With no port written, the scheme's default comes back, e.g. "443" for https.
    auto port = url.part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!port) {
        return platform::fail(std::move(port).error());
    }
    if (host->starts_with('[') || platform::parse_ipv4_literal(*host)) {
        return std::optional<std::string>();
    }
    const auto addresses = platform::resolve_socket_addresses(*host + ":" + *port);
    if (!addresses) {
        return platform::fail(addresses.error());
    }
    if (addresses->empty()) {
        return platform::fail("failed to look up " + *host + ": no address");
    }
    // E.g. host h, port 443 and addresses A and B give "h:443:A,B".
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
