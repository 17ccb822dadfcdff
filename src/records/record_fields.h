#pragma once

// The field tables of the records that are read and written as JSON. One table per record drives
// both readers and both writers: names, declaration order and field types.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "records/app_config.h"
#include "records/target_status.h"

namespace tavrune::config::detail {

template <typename Record, typename T>
struct Field {
    using type = T;
    std::string_view name;
    T Record::*member;
};

template <typename Record, typename T>
constexpr Field<Record, T> field(std::string_view name, T Record::*member) {
    return {name, member};
}

template <typename T>
struct RecordFields;

template <typename T>
concept JsonRecord = requires {
    RecordFields<T>::fields;
};

template <typename T>
inline constexpr bool is_optional = false;
template <typename T>
inline constexpr bool is_optional<std::optional<T>> = true;

template <JsonRecord R>
inline constexpr std::size_t field_count =
    std::tuple_size_v<std::remove_cvref_t<decltype(RecordFields<R>::fields)>>;

template <>
struct RecordFields<GeneralConfig> {
    static constexpr std::string_view name = "GeneralConfig";
    static constexpr auto fields = std::tuple{
        field("theme", &GeneralConfig::theme),
        field("language", &GeneralConfig::language),
        field("auto_start", &GeneralConfig::auto_start),
        field("probe_interval_secs", &GeneralConfig::probe_interval_secs),
        field("fail_threshold", &GeneralConfig::fail_threshold),
        field("recover_threshold", &GeneralConfig::recover_threshold),
    };
};

template <>
struct RecordFields<TargetConfig> {
    static constexpr std::string_view name = "TargetConfig";
    static constexpr auto fields = std::tuple{
        field("id", &TargetConfig::id),
        field("address", &TargetConfig::address),
        field("probe_type", &TargetConfig::probe_type),
        field("port", &TargetConfig::port),
        field("url", &TargetConfig::url),
        field("interval_secs", &TargetConfig::interval_secs),
        field("enabled", &TargetConfig::enabled),
        field("group", &TargetConfig::group),
    };
};

template <>
struct RecordFields<AlertConfig> {
    static constexpr std::string_view name = "AlertConfig";
    static constexpr auto fields = std::tuple{
        field("desktop_notify", &AlertConfig::desktop_notify),
        field("sound", &AlertConfig::sound),
        field("webhook_url", &AlertConfig::webhook_url),
        field("webhook_type", &AlertConfig::webhook_type),
    };
};

template <>
struct RecordFields<AppConfig> {
    static constexpr std::string_view name = "AppConfig";
    static constexpr auto fields = std::tuple{
        field("general", &AppConfig::general),
        field("targets", &AppConfig::targets),
        field("alert", &AppConfig::alert),
    };
};

template <>
struct RecordFields<monitor::TargetStatus> {
    static constexpr std::string_view name = "TargetStatus";
    static constexpr auto fields = std::tuple{
        field("target_id", &monitor::TargetStatus::target_id),
        field("address", &monitor::TargetStatus::address),
        field("probe_type", &monitor::TargetStatus::probe_type),
        field("online", &monitor::TargetStatus::online),
        field("last_latency_ms", &monitor::TargetStatus::last_latency_ms),
        field("fail_count", &monitor::TargetStatus::fail_count),
        field("last_probe_ts", &monitor::TargetStatus::last_probe_ts),
        field("last_error", &monitor::TargetStatus::last_error),
    };
};

// Calls `fn(field, index)` for every field of R in declaration order.
template <JsonRecord R, typename Fn>
constexpr void for_each_field(Fn&& fn) {
    std::apply(
        [&](const auto&... fields) {
            std::size_t index = 0;
            (fn(fields, index++), ...);
        },
        RecordFields<R>::fields);
}

}  // namespace tavrune::config::detail
