/*
 * Reads named arguments from a command's payload and turns every failure into the page-facing
 * message that wrap builds. required_value and optional_value locate the raw JSON node. The typed
 * readers then convert that node through the record readers, or through read_count for bounded
 * unsigned numbers. A byte payload has no keys, so every lookup on it fails; a required key takes
 * that failure from optional_value's message.
 */
#include "commands/command_args.h"

#include <limits>

#include "records/config_json.h"
#include "records/record_reader.h"
#include "text/json_value_node.h"

namespace tavrune::commands {

namespace {

using text::JsonKind;
using text::JsonValueNode;

// Reads an optional unsigned count of `Width`, named `wanted` in messages.
template <typename Width>
Result<std::optional<Width>> read_count(const nlohmann::json* value, std::string_view wanted) {
    // A null pointer is how optional_value reports an absent key, so it becomes an empty count
    // rather than an error.
    if (value == nullptr) {
        return std::optional<Width>();
    }
    const JsonValueNode node(*value);
    const auto found = records::detail::found_text(node);
    switch (node.kind()) {
        case JsonKind::unsigned_integer:
            // For u8, a value of 200 is returned as 200, while 300 is unsigned but above 255 and
            // falls through to the "invalid value" message.
            if (node.unsigned_value() <= std::numeric_limits<Width>::max()) {
                return std::optional<Width>(static_cast<Width>(node.unsigned_value()));
            }
            // An out-of-range count deliberately shares the negative number's "invalid value"
            // message.
            [[fallthrough]];
        case JsonKind::negative_integer:
            return fail("invalid value: " + found + ", expected " + std::string(wanted));
        default:
            // Any other kind, such as a string or a fractional number, is a type error rather than
            // a value error.
            return fail("invalid type: " + found + ", expected " + std::string(wanted));
    }
}

}  // namespace

std::string CommandArgs::wrap(std::string_view key, std::string_view reason) const {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(m_command) +
           "`: " + std::string(reason);
}

Result<const nlohmann::json*> CommandArgs::optional_value(std::string_view key) const {
    // Only a JSON object has keys, so a byte payload fails whichever key is asked for.
    if (std::holds_alternative<RawPayload>(m_payload)) {
        return fail(wrap(key, "command " + std::string(m_command) + " expected a value for key " +
                                  std::string(key) + " but the IPC call used a bytes payload"));
    }
    const auto& args = std::get<nlohmann::json>(m_payload);
    // JSON that is not an object, such as an array, counts as having no optional keys rather than
    // as an error.
    if (!args.is_object()) {
        return static_cast<const nlohmann::json*>(nullptr);
    }
    const auto found = args.find(key);
    // An explicit null is treated the same as a missing key.
    if (found == args.end() || found->is_null()) {
        return static_cast<const nlohmann::json*>(nullptr);
    }
    return &*found;
}

Result<const nlohmann::json*> CommandArgs::required_value(std::string_view key) const {
    if (std::holds_alternative<RawPayload>(m_payload)) {
        // optional_value always fails on a byte payload, so this only borrows its error message.
        return optional_value(key);
    }
    const auto& args = std::get<nlohmann::json>(m_payload);
    // find is called only on an object; any other JSON value counts as missing the key.
    const auto found = args.is_object() ? args.find(key) : args.end();
    if (!args.is_object() || found == args.end()) {
        return fail(
            wrap(key, "command " + std::string(m_command) + " missing required key " + std::string(key)));
    }
    // Unlike the optional path, a null value is handed on, and the record reader decides whether
    // null is acceptable. The pointer refers into the payload that m_payload references, so that
    // payload must outlive its use.
    return &*found;
}

Result<std::string> CommandArgs::required_text(std::string_view key) const {
    auto value = required_value(key);
    if (!value)
        return fail(std::move(value).error());
    std::string text;
    if (auto status = records::detail::read_value(JsonValueNode(**value), text); !status) {
        // Only the reader's own reason is wrapped here with the key and command name.
        return fail(wrap(key, status.error()));
    }
    return text;
}

Result<records::TargetConfig> CommandArgs::required_target(std::string_view key) const {
    auto value = required_value(key);
    if (!value)
        return fail(std::move(value).error());
    // A reader failure is wrapped with this key; the same pattern serves the config and status
    // lists below.
    auto target = records::target_config_from_value(**value);
    if (!target)
        return fail(wrap(key, target.error()));
    return std::move(target).value();
}

Result<records::AppConfig> CommandArgs::required_config(std::string_view key) const {
    auto value = required_value(key);
    if (!value)
        return fail(std::move(value).error());
    auto read = records::app_config_from_value(**value);
    if (!read)
        return fail(wrap(key, read.error()));
    return std::move(read).value();
}

Result<std::vector<records::TargetStatus>> CommandArgs::required_statuses(std::string_view key) const {
    auto value = required_value(key);
    if (!value)
        return fail(std::move(value).error());
    auto read = records::target_status_list_from_value(**value);
    if (!read)
        return fail(wrap(key, read.error()));
    return std::move(read).value();
}

Result<std::optional<std::string>> CommandArgs::optional_text(std::string_view key) const {
    auto value = optional_value(key);
    if (!value)
        return fail(std::move(value).error());
    if (*value == nullptr)
        return std::optional<std::string>();
    std::string text;
    if (auto status = records::detail::read_value(JsonValueNode(**value), text); !status) {
        return fail(wrap(key, status.error()));
    }
    return std::optional<std::string>(std::move(text));
}

Result<std::optional<std::uint32_t>> CommandArgs::optional_u32(std::string_view key) const {
    auto value = optional_value(key);
    if (!value)
        return fail(std::move(value).error());
    // An absent key arrives as a null pointer, which read_count turns into an empty optional.
    auto count = read_count<std::uint32_t>(*value, "u32");
    if (!count)
        return fail(wrap(key, count.error()));
    return *count;
}

Result<std::optional<std::uint8_t>> CommandArgs::optional_u8(std::string_view key) const {
    auto value = optional_value(key);
    if (!value)
        return fail(std::move(value).error());
    auto count = read_count<std::uint8_t>(*value, "u8");
    if (!count)
        return fail(wrap(key, count.error()));
    return *count;
}

}  // namespace tavrune::commands
