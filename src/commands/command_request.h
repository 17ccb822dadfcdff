#pragma once

// One call of the command interface as the shell hands it over, and its one answer.

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <variant>

namespace tavrune::commands {

// A raw byte payload in place of a JSON argument object.
struct RawPayload {
    std::string bytes;
};

using CommandPayload = std::variant<nlohmann::json, RawPayload>;

struct CommandRequest {
    std::string name;
    CommandPayload payload = nlohmann::json::object();
};

struct CommandAnswer {
    enum class Kind { ok, error };

    Kind kind = Kind::ok;
    std::string text;  // compact JSON text when ok, otherwise the error text

    static CommandAnswer ok(std::string json_text) { return {Kind::ok, std::move(json_text)}; }
    static CommandAnswer error(std::string message) { return {Kind::error, std::move(message)}; }
    bool is_ok() const { return kind == Kind::ok; }
    bool operator==(const CommandAnswer&) const = default;
};

using Responder = std::function<void(CommandAnswer)>;

}  // namespace tavrune::commands
