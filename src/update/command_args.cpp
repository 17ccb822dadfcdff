/*
 * Reads typed integers from a command's JSON payload for the updater's and the process's commands.
 * Both public readers look the key up, and integer_in checks the value's JSON type and range. wrap
 * then puts any reason into the error form that reaches the page. A payload that is not an object
 * is treated as lacking every key.
 */
#include "update/command_args.h"

#include <limits>
#include <string>

namespace tavrune::update {

namespace {

// For example wrap("x", "id", "r") gives "invalid args `id` for command `x`: r".
std::string wrap(std::string_view command, std::string_view key, std::string_view reason) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
           "`: " + std::string(reason);
}

// How a JSON value is named in a reason.
std::string found_text(const nlohmann::json& value) {
    // Strings are shown by dump() with their quotes, while other scalars go in backticks. For
    // example true gives "boolean `true`" and "a" gives "string \"a\"".
    switch (value.type()) {
        case nlohmann::json::value_t::null:
            return "null";
        case nlohmann::json::value_t::boolean:
            return "boolean `" + value.dump() + "`";
        case nlohmann::json::value_t::string:
            return "string " + value.dump();
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned:
            return "integer `" + value.dump() + "`";
        case nlohmann::json::value_t::number_float:
            return "floating point `" + value.dump() + "`";
        case nlohmann::json::value_t::array:
            return "sequence";
        // Objects, binary and discarded values are all named "map".
        default:
            return "map";
    }
}

// The integer in `value` when it lies in [low, high]; the reason it is refused otherwise.
Result<std::int64_t> integer_in(const nlohmann::json& value, std::int64_t low, std::int64_t high,
                                std::string_view wanted) {
    // An unsigned number is never below zero, and both callers pass a low of zero or less, so only
    // `high` is checked here.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number <= static_cast<std::uint64_t>(high)) {
            return static_cast<std::int64_t>(number);
        }
    } else if (value.is_number_integer()) {
        // Negative numbers land here, as do non-negative ones stored as signed.
        const auto number = value.get<std::int64_t>();
        if (number >= low && number <= high) {
            return number;
        }
    } else {
        // A wrong JSON type is an "invalid type" error. For example 1.5 for a u32 gives "invalid
        // type: floating point `1.5`, expected u32".
        return fail("invalid type: " + found_text(value) + ", expected " + std::string(wanted));
    }
    // The right type but out of range gives an "invalid value" error. For example 5000000000 for a
    // u32 gives "invalid value: integer `5000000000`, expected u32".
    return fail("invalid value: " + found_text(value) + ", expected " + std::string(wanted));
}

}  // namespace

Result<std::uint32_t> required_u32(const nlohmann::json& payload, std::string_view command,
                                   std::string_view key) {
    const auto found = payload.is_object() ? payload.find(key) : payload.end();
    if (!payload.is_object() || found == payload.end()) {
        // The reason repeats the command and the key, for example "invalid args `id` for command
        // `x`: command x missing required key id".
        return fail(wrap(command, key,
                         "command " + std::string(command) + " missing required key " + std::string(key)));
    }
    // A null value is not treated as missing here: it fails with "invalid type: null, expected
    // u32". The u32 range fits in int64_t, so the narrowing cast below cannot overflow.
    auto number = integer_in(*found, 0, std::numeric_limits<std::uint32_t>::max(), "u32");
    if (!number) {
        return fail(wrap(command, key, number.error()));
    }
    return static_cast<std::uint32_t>(*number);
}

Result<std::optional<std::int32_t>> optional_i32(const nlohmann::json& payload, std::string_view command,
                                                 std::string_view key) {
    const auto found = payload.is_object() ? payload.find(key) : payload.end();
    // Unlike required_u32, a null value counts as absent here rather than as an error.
    if (!payload.is_object() || found == payload.end() || found->is_null()) {
        return std::optional<std::int32_t>();
    }
    auto number = integer_in(*found, std::numeric_limits<std::int32_t>::min(),
                             std::numeric_limits<std::int32_t>::max(), "i32");
    if (!number) {
        return fail(wrap(command, key, number.error()));
    }
    return std::optional<std::int32_t>(static_cast<std::int32_t>(*number));
}

}  // namespace tavrune::update
