#pragma once

// The script that hands one reply to a page: evaluated in the bridge's script world, it calls
// the bridge's reply function with the page's token and the reply's JSON text.

#include <cstdint>
#include <string>
#include <string_view>

namespace tavrune::shell {

// The name of the bridge's reply function in its script world.
inline constexpr std::string_view reply_function = "__tavruneReply";

// A double-quoted JavaScript string literal that reads back as `bytes`, each ill-formed UTF-8
// sequence as U+FFFD; quotes, backslashes, control characters, U+2028, U+2029 and the characters
// of HTML markup (<, >, &) are escaped, so the literal is safe in any script text.
std::string js_string_literal(std::string_view bytes);

// The JSON text of {"id": id, "payload": payload}; `payload_json` is a JSON text.
std::string reply_text(std::int64_t id, std::string_view payload_json);

// __tavruneReply("<token>", "<reply text>")
std::string reply_script(std::string_view token, std::int64_t id, std::string_view payload_json);

}  // namespace tavrune::shell
