#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace tavrune::storage {

// Decodes the UTF-8 sequence at `pos` and moves `pos` past it; nullopt for a malformed,
// overlong or surrogate sequence or one above U+10FFFF (pos is then left unchanged).
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& pos);

bool is_valid_utf8(std::string_view text);

}  // namespace tavrune::storage
