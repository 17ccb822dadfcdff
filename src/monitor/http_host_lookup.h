#pragma once

// The host of an HTTP probe's URL, looked up by the probe itself with the same resolver as the
// TCP probe and without a time limit, so that the probe's time-out bounds only the network wait.

#include <optional>
#include <string>

#include "platform/result.h"
#include "platform/url_reader.h"

namespace tavrune::monitor {

// For the URL that `url` holds: nothing when its host is an address literal, which needs no
// lookup; otherwise the entry "host:port:address[,address...]" that hands libcurl every address
// of the result in the resolver's order, while the request and TLS keep the host name. Fails
// with the resolver's text when the name does not resolve or resolves to no address.
platform::Result<std::optional<std::string>> lookup_url_host(const platform::UrlReader& url);

}  // namespace tavrune::monitor
