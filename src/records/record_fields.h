/*
 * Maps each JSON record type to a constexpr tuple of key and member-pointer pairs through a
 * RecordFields specialization. A type counts as JsonRecord only when such a specialization with
 * fields exists. for_each_field walks a tuple with a fold and hands over each entry with its
 * index. field_count gives the tuple's size, and is_optional tells which member types are
 * std::optional.
 */
#pragma once

// The field tables of the records that are read and written as JSON. One table per record drives
// the readers and the writers: names, declaration order and field types.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "records/app_config.h"
#include "records/event_payloads.h"
#include "records/event_record.h"
#include "records/probe_result.h"
#include "records/target_status.h"
#include "records/trace_result.h"

namespace tavrune::records::detail {

// One table entry: the JSON key and a pointer to the member. type exposes the member's type to
// code that has no object at hand.
template <typename Record, typename T>
struct Field {
    using type = T;
    // A string_view, so the key points at the string literal in the table, which has static
    // storage.
    std::string_view name;
    T Record::*member;
};

// Deduces Record and T from the member pointer, so entries need no template arguments; for
// &GeneralConfig::theme, T is std::string.
template <typename Record, typename T>
constexpr Field<Record, T> field(std::string_view name, T Record::*member) {
    return {name, member};
}

// Declared but never defined, so only the specialized records have a table.
template <typename T>
struct RecordFields;

// True only when RecordFields<T> has a fields member; the undefined primary template never
// satisfies it.
template <typename T>
concept JsonRecord = requires {
    RecordFields<T>::fields;
};

// Tells optional members apart: TargetConfig::port is std::optional<std::uint16_t>, so the check
// gives true for it and false for id.
template <typename T>
inline constexpr bool is_optional = false;
template <typename T>
inline constexpr bool is_optional<std::optional<T>> = true;

// The number of entries in R's tuple; for AppConfig this is 3.
template <JsonRecord R>
inline constexpr std::size_t field_count =
    std::tuple_size_v<std::remove_cvref_t<decltype(RecordFields<R>::fields)>>;

// Each key here is the wire name; renaming a key changes the JSON but not the C++ member.
template <>
struct RecordFields<GeneralConfig> {
    static constexpr std::string_view name = "GeneralConfig";
    // Six entries, so field_count is 6; the keys equal the member names in declaration order.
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
    // port, url and group are the optional members; the other five are plain.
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
    // webhook_url is the only optional member of this record.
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
    // Nested: general and alert are records with their own tables, and targets is a vector of
    // TargetConfig.
    static constexpr auto fields = std::tuple{
        field("general", &AppConfig::general),
        field("targets", &AppConfig::targets),
        field("alert", &AppConfig::alert),
    };
};

template <>
struct RecordFields<TargetStatus> {
    static constexpr std::string_view name = "TargetStatus";
    // Its first key is target_id, whereas TargetConfig's table says id; each table names its own
    // keys.
    static constexpr auto fields = std::tuple{
        field("target_id", &TargetStatus::target_id),
        field("address", &TargetStatus::address),
        field("probe_type", &TargetStatus::probe_type),
        field("online", &TargetStatus::online),
        field("last_latency_ms", &TargetStatus::last_latency_ms),
        field("fail_count", &TargetStatus::fail_count),
        field("last_probe_ts", &TargetStatus::last_probe_ts),
        field("last_error", &TargetStatus::last_error),
    };
};

template <>
struct RecordFields<ProbeResult> {
    static constexpr std::string_view name = "ProbeResult";
    // Two entries per line, still in declaration order; latency_ms and error are the optional
    // ones.
    static constexpr auto fields = std::tuple{
        field("target_id", &ProbeResult::target_id),   field("success", &ProbeResult::success),
        field("latency_ms", &ProbeResult::latency_ms), field("timestamp", &ProbeResult::timestamp),
        field("error", &ProbeResult::error),
    };
};

template <>
struct RecordFields<AlertPayload> {
    static constexpr std::string_view name = "AlertPayload";
    // Keys follow AlertPayload's declaration order, which is not alphabetical.
    static constexpr auto fields = std::tuple{
        field("target_id", &AlertPayload::target_id),
        field("target_address", &AlertPayload::target_address),
        field("event_type", &AlertPayload::event_type),
        field("latency_ms", &AlertPayload::latency_ms),
        field("timestamp", &AlertPayload::timestamp),
        field("message", &AlertPayload::message),
    };
};

template <>
struct RecordFields<ProbeEventPayload> {
    static constexpr std::string_view name = "ProbeEventPayload";
    // Alphabetical, as ProbeEventPayload's own declaration is; a new field has to keep both the
    // struct and this table sorted.
    static constexpr auto fields = std::tuple{
        field("latency_ms", &ProbeEventPayload::latency_ms),
        field("success", &ProbeEventPayload::success),
        field("target_id", &ProbeEventPayload::target_id),
        field("timestamp", &ProbeEventPayload::timestamp),
    };
};

template <>
struct RecordFields<EventRecord> {
    static constexpr std::string_view name = "EventRecord";
    // id is signed and the timestamps unsigned; end_ts, duration_secs and detail may be absent.
    static constexpr auto fields = std::tuple{
        field("id", &EventRecord::id),
        field("target_id", &EventRecord::target_id),
        field("event_type", &EventRecord::event_type),
        field("start_ts", &EventRecord::start_ts),
        field("end_ts", &EventRecord::end_ts),
        field("duration_secs", &EventRecord::duration_secs),
        field("detail", &EventRecord::detail),
    };
};

template <>
struct RecordFields<TraceHop> {
    static constexpr std::string_view name = "TraceHop";
    // Four keys, so field_count<TraceHop> is 4, in the order listed here.
    static constexpr auto fields = std::tuple{
        field("ttl", &TraceHop::ttl),
        field("address", &TraceHop::address),
        field("latency_ms", &TraceHop::latency_ms),
        field("timeout", &TraceHop::timeout),
    };
};

template <>
struct RecordFields<TraceResult> {
    static constexpr std::string_view name = "TraceResult";
    // Four keys, in the order for_each_field visits them.
    static constexpr auto fields = std::tuple{
        field("target_id", &TraceResult::target_id),
        field("target_address", &TraceResult::target_address),
        field("hops", &TraceResult::hops),
        field("timestamp", &TraceResult::timestamp),
    };
};

// Calls `fn(field, index)` for every field of R in declaration order.
template <JsonRecord R, typename Fn>
constexpr void for_each_field(Fn&& fn) {
    // std::apply unpacks the tuple into a pack, and the comma fold calls fn left to right. For
    // GeneralConfig, theme gets index 0 and recover_threshold gets 5.
    std::apply(
        [&](const auto&... fields) {
            // Each index++ sits in its own operand of the comma fold, so the increments are
            // sequenced and the numbers follow tuple position.
            std::size_t index = 0;
            (fn(fields, index++), ...);
        },
        RecordFields<R>::fields);
}

}  // namespace tavrune::records::detail
