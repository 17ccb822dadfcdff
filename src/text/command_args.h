#pragma once

// Reading a command's arguments by key from its JSON payload. Every error comes back already in
// the form that reaches the page: "invalid args `{key}` for command `{command}`: {reason}", the
// reason naming what was found as the readers of records do ("invalid type: string \"5\",
// expected u32").

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "platform/result.h"

namespace tavrune::text {

class CommandArgs {
public:
    // `payload` is none when the call carried raw bytes in place of a JSON payload: every read then
    // fails with "command {command} expected a value for key {key} but the IPC call used a bytes
    // payload". `command` and `payload` outlive the reader.
    CommandArgs(std::string_view command, const nlohmann::json* payload)
        : m_command(command), m_payload(payload) {}
    CommandArgs(std::string_view command, const nlohmann::json& payload) : CommandArgs(command, &payload) {}

    // "invalid args `{key}` for command `{command}`: {reason}"
    std::string error(std::string_view key, std::string_view reason) const;
    // The error of a required key that is absent: the reason is "command {command} missing required
    // key {key}".
    std::string missing(std::string_view key) const;

    // The value under `key`; the missing-key error when the key is absent or the payload is no object.
    platform::Result<const nlohmann::json*> required_value(std::string_view key) const;
    // The value under `key`; none (nullptr) when the key is absent, its value is null, or the payload
    // is no object.
    platform::Result<const nlohmann::json*> optional_value(std::string_view key) const;

    // The value under `key` as `read` (a function from the JSON value to a Result) makes it; the
    // reader's error comes back as the reason.
    template <typename Read>
    std::invoke_result_t<Read, const nlohmann::json&> required(std::string_view key, Read&& read) const {
        auto value = required_value(key);
        if (!value) {
            return platform::fail(std::move(value).error());
        }
        auto made = std::forward<Read>(read)(**value);
        if (!made) {
            return platform::fail(error(key, made.error()));
        }
        return made;
    }

    platform::Result<std::string> required_text(std::string_view key) const;
    // The text under `key`; the missing-key error also when the value is there but no text.
    platform::Result<std::string> text_or_missing(std::string_view key) const;
    platform::Result<std::uint32_t> required_u32(std::string_view key) const;

    platform::Result<std::optional<std::string>> optional_text(std::string_view key) const;
    platform::Result<std::optional<std::uint32_t>> optional_u32(std::string_view key) const;
    platform::Result<std::optional<std::uint8_t>> optional_u8(std::string_view key) const;
    platform::Result<std::optional<std::int32_t>> optional_i32(std::string_view key) const;

private:
    std::string_view m_command;
    const nlohmann::json* m_payload;
};

}  // namespace tavrune::text
