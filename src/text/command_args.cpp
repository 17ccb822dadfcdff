/*
 * Reads command arguments from a JSON payload by key and turns every refusal into the message that
 * CommandArgs::error builds. Lookup goes through optional_value or required_value, which find the
 * raw value. The read_text and read_whole converters then check its kind and range. read_optional
 * or the required template wraps a converter's reason with the key and command. A null payload
 * pointer fails every lookup with the bytes-payload error.
 */
#include "text/command_args.h"

#include <limits>

#include "text/found_text.h"
#include "text/json_value_node.h"

namespace tavrune::text {

using platform::fail;
using platform::Result;

namespace {

// The text in `value`, or the reason it is refused.
Result<std::string> read_text(const nlohmann::json& value) {
    const JsonValueNode node(value);
    if (node.kind() != JsonKind::string) {
        return fail("invalid type: " + found_text(node) + ", expected a string");
    }
    return node.string_value();
}

// The whole number in `value` when `Width` holds it, or the reason it is refused; `wanted` names
// `Width` in the reason.
template <typename Width>
Result<Width> read_whole(const nlohmann::json& value, std::string_view wanted) {
    const JsonValueNode node(value);
    switch (node.kind()) {
        case JsonKind::unsigned_integer:
            // The bound is compared as unsigned. For u8, a value of 300 exceeds 255 and falls
            // through to "invalid value: integer `300`, expected u8".
            if (node.unsigned_value() <= static_cast<std::uint64_t>(std::numeric_limits<Width>::max())) {
                return static_cast<Width>(node.unsigned_value());
            }
            break;
        case JsonKind::negative_integer:
            // For an unsigned Width, a negative number is never converted and ends as an invalid
            // value, not an invalid type.
            if constexpr (std::numeric_limits<Width>::is_signed) {
                if (node.negative_value() >= std::numeric_limits<Width>::min()) {
                    return static_cast<Width>(node.negative_value());
                }
            }
            break;
        default:
            // Floats, strings, booleans and every other kind are refused as the wrong type, even a
            // float such as 5.0.
            return fail("invalid type: " + found_text(node) + ", expected " + std::string(wanted));
    }
    return fail("invalid value: " + found_text(node) + ", expected " + std::string(wanted));
}

// The value under `key` as `read` makes it; none when the key is absent or null.
template <typename T, typename Read>
Result<std::optional<T>> read_optional(const CommandArgs& args, std::string_view key, Read read) {
    auto value = args.optional_value(key);
    if (!value) {
        return fail(std::move(value).error());
    }
    // A null pointer stands for an absent key, a null value or a payload that is no object, and
    // all of these read as no value.
    if (*value == nullptr) {
        return std::optional<T>();
    }
    auto made = read(**value);
    if (!made) {
        // The converter's reason is wrapped here, so the message carries the key and the command.
        return fail(args.error(key, made.error()));
    }
    return std::optional<T>(std::move(made).value());
}

}  // namespace

std::string CommandArgs::error(std::string_view key, std::string_view reason) const {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(m_command) +
           "`: " + std::string(reason);
}

std::string CommandArgs::missing(std::string_view key) const {
    return error(key, "command " + std::string(m_command) + " missing required key " + std::string(key));
}

Result<const nlohmann::json*> CommandArgs::optional_value(std::string_view key) const {
    if (m_payload == nullptr) {
        return fail(error(key, "command " + std::string(m_command) + " expected a value for key " +
                                   std::string(key) + " but the IPC call used a bytes payload"));
    }
    // A payload that is not an object has no keys, so every optional key reads as absent.
    if (!m_payload->is_object()) {
        return static_cast<const nlohmann::json*>(nullptr);
    }
    const auto found = m_payload->find(key);
    if (found == m_payload->end() || found->is_null()) {
        return static_cast<const nlohmann::json*>(nullptr);
    }
    return &*found;
}

Result<const nlohmann::json*> CommandArgs::required_value(std::string_view key) const {
    if (m_payload == nullptr) {
        // optional_value fails on a null payload, so this returns the bytes-payload error.
        return optional_value(key);
    }
    // A key present with a null value is returned, not treated as missing. read_text then refuses
    // it with "invalid type: null, expected a string".
    const auto found = m_payload->is_object() ? m_payload->find(key) : m_payload->end();
    if (!m_payload->is_object() || found == m_payload->end()) {
        return fail(missing(key));
    }
    return &*found;
}

Result<std::string> CommandArgs::required_text(std::string_view key) const {
    return required(key, read_text);
}

Result<std::string> CommandArgs::text_or_missing(std::string_view key) const {
    auto value = required_value(key);
    if (!value) {
        return fail(std::move(value).error());
    }
    if (!(*value)->is_string()) {
        // A value of another kind gives the missing-key error here rather than a type error.
        return fail(missing(key));
    }
    return (*value)->get<std::string>();
}

Result<std::uint32_t> CommandArgs::required_u32(std::string_view key) const {
    return required(key, [](const nlohmann::json& value) { return read_whole<std::uint32_t>(value, "u32"); });
}

Result<std::optional<std::string>> CommandArgs::optional_text(std::string_view key) const {
    return read_optional<std::string>(*this, key, read_text);
}

Result<std::optional<std::uint32_t>> CommandArgs::optional_u32(std::string_view key) const {
    return read_optional<std::uint32_t>(
        *this, key, [](const nlohmann::json& value) { return read_whole<std::uint32_t>(value, "u32"); });
}

Result<std::optional<std::uint8_t>> CommandArgs::optional_u8(std::string_view key) const {
    return read_optional<std::uint8_t>(
        *this, key, [](const nlohmann::json& value) { return read_whole<std::uint8_t>(value, "u8"); });
}

Result<std::optional<std::int32_t>> CommandArgs::optional_i32(std::string_view key) const {
    return read_optional<std::int32_t>(
        *this, key, [](const nlohmann::json& value) { return read_whole<std::int32_t>(value, "i32"); });
}

}  // namespace tavrune::text
