#pragma once

// The content security policy the page runs under, without its script directive (the shell adds
// that when it serves a document).

#include <string>
#include <string_view>
#include <vector>

namespace tavrune::app {

// The shell's own local hosts under the loopback name: its file-asset protocol (HTTPS) and its
// command channel (plain HTTP).
inline constexpr std::string_view asset_host_origin = "https://asset.localhost";
inline constexpr std::string_view ipc_host_origin = "http://ipc.localhost";

struct CspDirective {
    std::string name;
    std::vector<std::string> sources;
};

struct ContentSecurityPolicy {
    std::vector<CspDirective> directives;

    // The directives in order, separated by "; ", each its name and sources on single blanks.
    std::string text() const;
};

// "default-src", "style-src", "img-src" and "connect-src".
ContentSecurityPolicy page_security_policy();

}  // namespace tavrune::app
