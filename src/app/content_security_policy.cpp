/*
 * Holds the page's fixed policy directives and renders them as one header value.
 */
#include "app/content_security_policy.h"

namespace tavrune::app {

// The separator goes before every directive but the first, so an empty list yields an empty text
// and a directive with no sources is just its name.
std::string ContentSecurityPolicy::text() const {
    std::string out;
    for (const auto& directive : directives) {
        if (!out.empty()) {
            out += "; ";
        }
        out += directive.name;
        for (const auto& source : directive.sources) {
            out += ' ';
            out += source;
        }
    }
    return out;
}

ContentSecurityPolicy page_security_policy() {
    return {{
        {"default-src", {"'self'"}},
        {"style-src", {"'self'", "'unsafe-inline'"}},
        {"img-src", {"'self'", "asset:", std::string(asset_host_origin), "data:"}},
        {"connect-src", {"'self'", "ipc:", std::string(ipc_host_origin)}},
    }};
}

}  // namespace tavrune::app
