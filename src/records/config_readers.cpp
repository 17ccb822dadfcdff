/*
 * Implements the record readers of config_json.h with two templates. read_text first parses the
 * text into a JsonTextTree and reads from its root. read_parsed wraps an already parsed nlohmann
 * value in a JsonValueNode. Both give the node to detail::read_value, which fills a
 * value-initialized record. Any parse or read error becomes the failure, and the partly filled
 * record is dropped.
 */
#include <nlohmann/json.hpp>

#include "records/config_json.h"
#include "records/record_reader.h"
#include "text/json_text_tree.h"
#include "text/json_value_node.h"

namespace tavrune::records {

using platform::fail;
using platform::Result;

namespace {

// A parse failure is passed on exactly as JsonTextTree reports it.
template <typename T>
Result<T> read_text(std::string_view text) {
    auto tree = text::JsonTextTree::parse(text);
    if (!tree) {
        return fail(std::move(tree).error());
    }
    T value{};
    // The same read_value serves both roads; only the node type differs, and so does the form of
    // the error text.
    if (auto status = detail::read_value(tree->root(), value); !status) {
        return fail(status.error());
    }
    return value;
}

// No text parse happens here, so the only errors are those read_value reports.
template <typename T>
Result<T> read_parsed(const nlohmann::json& json) {
    T value{};
    if (auto status = detail::read_value(text::JsonValueNode(json), value); !status) {
        return fail(status.error());
    }
    return value;
}

}  // namespace

// Each public reader only picks the record type, for example std::vector<TargetConfig> for
// target_list_from_json.
Result<AppConfig> app_config_from_json(std::string_view text) {
    return read_text<AppConfig>(text);
}
Result<GeneralConfig> general_config_from_json(std::string_view text) {
    return read_text<GeneralConfig>(text);
}
Result<std::vector<TargetConfig>> target_list_from_json(std::string_view text) {
    return read_text<std::vector<TargetConfig>>(text);
}
Result<AlertConfig> alert_config_from_json(std::string_view text) {
    return read_text<AlertConfig>(text);
}

Result<AppConfig> app_config_from_value(const nlohmann::json& value) {
    return read_parsed<AppConfig>(value);
}
Result<GeneralConfig> general_config_from_value(const nlohmann::json& value) {
    return read_parsed<GeneralConfig>(value);
}
Result<std::vector<TargetConfig>> target_list_from_value(const nlohmann::json& value) {
    return read_parsed<std::vector<TargetConfig>>(value);
}
Result<TargetConfig> target_config_from_value(const nlohmann::json& value) {
    return read_parsed<TargetConfig>(value);
}
Result<AlertConfig> alert_config_from_value(const nlohmann::json& value) {
    return read_parsed<AlertConfig>(value);
}
Result<std::vector<TargetStatus>> target_status_list_from_value(const nlohmann::json& value) {
    return read_parsed<std::vector<TargetStatus>>(value);
}

}  // namespace tavrune::records
