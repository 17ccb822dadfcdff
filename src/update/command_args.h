#pragma once

// Reading the arguments of the updater's and the process's commands. Errors come back in the form
// that reaches the page: "invalid args `{key}` for command `{command}`: {reason}".

#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/result.h"

namespace tavrune::update {

Result<std::uint32_t> required_u32(const nlohmann::json& payload, std::string_view command,
                                   std::string_view key);

// Absent when the key is missing or null.
Result<std::optional<std::int32_t>> optional_i32(const nlohmann::json& payload, std::string_view command,
                                                 std::string_view key);

}  // namespace tavrune::update
