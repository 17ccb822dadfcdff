#include <string>
#include <vector>

#include "records/config_json.h"
#include "records/record_writer.h"

namespace tavrune::records {

namespace {

// Shared by every writer of config_json.h. Each caller names the record and whether the output is
// indented. RecordWriter appends the JSON text to a fresh string.
template <typename T>
std::string to_json(const T& value, bool pretty) {
    std::string out;
    // out starts empty, so the string returned holds only this value; pretty is false for all but
    // app_config_to_pretty_json.
    detail::RecordWriter(out, pretty).write(value);
    return out;
}

}  // namespace

std::string app_config_to_json(const AppConfig& config) {
    return to_json(config, false);
}
std::string target_list_to_json(const std::vector<TargetConfig>& targets) {
    return to_json(targets, false);
}
std::string target_config_to_json(const TargetConfig& target) {
    return to_json(target, false);
}
std::string app_config_to_pretty_json(const AppConfig& config) {
    return to_json(config, true);
}

}  // namespace tavrune::records
