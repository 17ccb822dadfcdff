#pragma once

// The configuration records. Plain values, copied whole; field order is the JSON key order.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavrune::records {

struct GeneralConfig {
    std::string theme;
    std::string language;
    bool auto_start = false;
    std::uint64_t probe_interval_secs = 0;
    std::uint32_t fail_threshold = 0;
    std::uint32_t recover_threshold = 0;

    bool operator==(const GeneralConfig&) const = default;
};

struct TargetConfig {
    std::string id;
    std::string address;
    std::string probe_type;  // "icmp", "tcp" or "http"; any other text fails when probed
    std::optional<std::uint16_t> port;
    std::optional<std::string> url;
    std::uint64_t interval_secs = 0;
    bool enabled = false;
    std::optional<std::string> group;

    bool operator==(const TargetConfig&) const = default;
};

struct AlertConfig {
    bool desktop_notify = false;
    bool sound = false;
    std::optional<std::string> webhook_url;
    std::string webhook_type;

    bool operator==(const AlertConfig&) const = default;
};

struct AppConfig {
    GeneralConfig general;
    std::vector<TargetConfig> targets;
    AlertConfig alert;

    bool operator==(const AppConfig&) const = default;
};

AppConfig default_config();

}  // namespace tavrune::records
