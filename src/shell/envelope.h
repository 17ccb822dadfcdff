#pragma once

// One request of the page as the bridge receives it: the JSON text
// {"cmd": text, "callback": id, "error": id, "payload": value}.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tavrune::shell {

struct Envelope {
    std::string cmd;
    std::int64_t callback = 0;
    std::int64_t error = 0;
    // Moved out of the parsed text, never copied: copying recurses, and the page may send
    // arbitrarily deep values. An absent payload is an empty object.
    nlohmann::json payload = nlohmann::json::object();
};

// None when the text is no JSON object with a text `cmd` and whole-number ids.
std::optional<Envelope> parse_envelope(std::string_view text);

}  // namespace tavrune::shell
