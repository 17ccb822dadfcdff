#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace tavrune::app {

struct ParsedUrl {
    std::string text;  // the normalised address
    std::string scheme;
    std::string host;
    std::uint16_t port = 0;  // the scheme's default when the address names none
    std::string path;
};

platform::Result<ParsedUrl> parse_url(std::string_view text);

}  // namespace tavrune::app
