#pragma once

// JSON readers and writers of the configuration records.
//
// Two roads read the same records. The text road (`*_from_json`) reads the configuration file:
// strict JSON, every field key at most once per object, nothing but blanks after the value, and
// every error followed by " at line {} column {}". The value road (`*_from_value`) reads command
// arguments that are already parsed: object members are visited in ascending key order and errors
// carry the bare message. Each record is accepted as an object or as an array of its field values
// in declaration order. A failed read gives one message and no partial value.
//
// The writers emit every field in declaration order, optional fields as null.

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "records/app_config.h"
#include "records/target_status.h"

namespace tavrune::records {

platform::Result<AppConfig> app_config_from_json(std::string_view text);
platform::Result<GeneralConfig> general_config_from_json(std::string_view text);
platform::Result<std::vector<TargetConfig>> target_list_from_json(std::string_view text);
platform::Result<AlertConfig> alert_config_from_json(std::string_view text);

platform::Result<AppConfig> app_config_from_value(const nlohmann::json& value);
platform::Result<GeneralConfig> general_config_from_value(const nlohmann::json& value);
platform::Result<std::vector<TargetConfig>> target_list_from_value(const nlohmann::json& value);
platform::Result<TargetConfig> target_config_from_value(const nlohmann::json& value);
platform::Result<AlertConfig> alert_config_from_value(const nlohmann::json& value);
platform::Result<std::vector<TargetStatus>> target_status_list_from_value(const nlohmann::json& value);

// Compact form: no blanks or line breaks anywhere.
std::string app_config_to_json(const AppConfig& config);
std::string target_list_to_json(const std::vector<TargetConfig>& targets);
std::string target_config_to_json(const TargetConfig& target);

// Pretty form of the configuration file: two-space indent, no line break after the final brace.
std::string app_config_to_pretty_json(const AppConfig& config);

}  // namespace tavrune::records
