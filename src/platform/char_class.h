#pragma once

namespace tavrune::platform {

// Whether `code` is a letter or a digit by the system's Unicode character tables.
bool is_unicode_alnum(char32_t code);

}  // namespace tavrune::platform
