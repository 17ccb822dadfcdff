#pragma once

// Writing and reading the few pieces of an XDG desktop entry that an autostart entry needs.

#include <optional>
#include <string>
#include <string_view>

namespace tavrune::reg_standin {

// One argument of an Exec line: always quoted, with `"`, backquote, `$` and backslash escaped
// by a backslash and `%` doubled, so the launcher hands the argument over unchanged.
std::string exec_quote_argument(std::string_view argument);

// A value of type string as a key file stores it: backslash, line feed, tab and carriage return
// escaped, and spaces at either end written as \s so that no reader trims them.
std::string escape_string_value(std::string_view value);

// The inverse of `escape_string_value`; also accepts every other escape a key file allows.
std::string unescape_string_value(std::string_view value);

// The text of the key `key` in the group "[Desktop Entry]" of `entry`, still escaped; none when
// the key is missing.
std::optional<std::string> find_entry_key(std::string_view entry, std::string_view key);

}  // namespace tavrune::reg_standin
