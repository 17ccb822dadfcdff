#pragma once

#include <string>
#include <string_view>

namespace tavrune::lib {

// `bytes` as UTF-8 text, each maximal ill-formed subsequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace tavrune::lib
