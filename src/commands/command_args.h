#pragma once

// Reading a command's arguments by key. Every error comes back already in the form that reaches
// the page: "invalid args `{key}` for command `{command}`: {reason}".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command_request.h"
#include "platform/result.h"
#include "records/app_config.h"
#include "records/target_status.h"

namespace tavrune::commands {

class CommandArgs {
public:
    CommandArgs(std::string_view command, const CommandPayload& payload)
        : m_command(command), m_payload(payload) {}

    Result<std::string> required_text(std::string_view key) const;
    Result<records::TargetConfig> required_target(std::string_view key) const;
    Result<records::AppConfig> required_config(std::string_view key) const;
    Result<std::vector<records::TargetStatus>> required_statuses(std::string_view key) const;

    // Absent when the key is missing, its value is null, or the payload is JSON but no object.
    Result<std::optional<std::string>> optional_text(std::string_view key) const;
    Result<std::optional<std::uint32_t>> optional_u32(std::string_view key) const;
    Result<std::optional<std::uint8_t>> optional_u8(std::string_view key) const;

private:
    Result<const nlohmann::json*> required_value(std::string_view key) const;
    Result<const nlohmann::json*> optional_value(std::string_view key) const;
    std::string wrap(std::string_view key, std::string_view reason) const;

    std::string_view m_command;
    const CommandPayload& m_payload;
};

}  // namespace tavrune::commands
