/*
 * Locates, reads and writes the configuration file; the path is resolved again on each load or
 * save, so both follow whichever folder currently wins.
 */
#include "config/config_file.h"

#include "config/app_identity.h"
#include "config/data_dir.h"
#include "platform/app_paths.h"
#include "platform/files.h"
#include "records/config_json.h"
#include "text/utf8.h"

namespace tavrune::config {

namespace {

constexpr const char* file_name = "config.json";

}  // namespace

std::filesystem::path config_path() {
    if (auto portable = data_dir()) {
        return *portable / file_name;
    }
    if (auto per_user = platform::app_data_folder(app_identifier)) {
        return *per_user / file_name;
    }
    return std::filesystem::path(".") / file_name;
}

records::AppConfig load_config_file() {
    return load_config_file(config_path());
}

records::AppConfig load_config_file(const std::filesystem::path& path) {
    auto text = platform::read_whole_file(path);
    // A missing or unreadable file and text that is not valid UTF-8 both give the defaults before
    // any parsing.
    if (!text || !text::is_valid_utf8(*text)) {
        return records::default_config();
    }
    auto config = records::app_config_from_json(*text);
    // Text that does not parse as a configuration also gives the defaults.
    return config ? std::move(*config) : records::default_config();
}

platform::Status save_config_file(const records::AppConfig& config) {
    return save_config_file(config_path(), config);
}

platform::Status save_config_file(const std::filesystem::path& path, const records::AppConfig& config) {
    // A bare file name has no parent, so nothing is created; a folder failure is returned before
    // anything is written.
    if (path.has_parent_path()) {
        if (auto created = platform::create_folders(path.parent_path()); !created) {
            return created;
        }
    }
    return platform::replace_file(path, records::app_config_to_pretty_json(config));
}

}  // namespace tavrune::config
