/*
 * Wraps a parsed nlohmann::json value by address and exposes it through a fixed set of queries.
 * kind() classifies the value, and the typed getters then read the scalar that kind() named.
 * each_element and each_member walk an array or an object by handing a fresh node for each child
 * to a callback. Only the address is kept, so the json value must outlive this node and every
 * child node made from it. The getters do no checks of their own, so callers pick one by kind()
 * first.
 */
#pragma once

// The value road's node: an already parsed nlohmann::json value as the record reader sees it.
// Its objects are ordered maps, so members are visited in ascending byte order of their keys;
// errors carry no position.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "text/json_kind.h"

namespace tavrune::text {

class JsonValueNode {
public:
    // Only the address of `value` is stored; a node made from a temporary json would point at a
    // destroyed value.
    explicit JsonValueNode(const nlohmann::json& value) : m_value(&value) {}

    JsonKind kind() const {
        switch (m_value->type()) {
            case nlohmann::json::value_t::null:
                return JsonKind::null;
            case nlohmann::json::value_t::boolean:
                return JsonKind::boolean;
            case nlohmann::json::value_t::number_unsigned:
                return JsonKind::unsigned_integer;
            // For example -5 gives negative_integer, while 7 stored as a signed integer still
            // gives unsigned_integer.
            case nlohmann::json::value_t::number_integer:
                // Values built in code hold non-negative integers here too.
                return m_value->get<std::int64_t>() < 0 ? JsonKind::negative_integer
                                                        : JsonKind::unsigned_integer;
            case nlohmann::json::value_t::number_float:
                return JsonKind::floating;
            case nlohmann::json::value_t::string:
                return JsonKind::string;
            case nlohmann::json::value_t::array:
                return JsonKind::array;
            case nlohmann::json::value_t::object:
                return JsonKind::object;
            // A discarded value, as left by a parser callback, reads as null.
            case nlohmann::json::value_t::discarded:
                return JsonKind::null;
            // Binary values fall out of the switch and are reported as other.
            case nlohmann::json::value_t::binary:
                break;
        }
        return JsonKind::other;
    }
    bool boolean() const { return m_value->get<bool>(); }
    std::uint64_t unsigned_value() const {
        // kind() gives unsigned_integer for both unsigned and non-negative signed storage, so both
        // are accepted here; the signed case is cast.
        return m_value->is_number_unsigned() ? m_value->get<std::uint64_t>()
                                             : static_cast<std::uint64_t>(m_value->get<std::int64_t>());
    }
    std::int64_t negative_value() const { return m_value->get<std::int64_t>(); }
    double float_value() const { return m_value->get<double>(); }
    const std::string& string_value() const { return m_value->get_ref<const std::string&>(); }
    std::size_t size() const { return m_value->size(); }

    template <typename Fn>
    platform::Status each_element(Fn&& fn) const {
        for (const auto& element : *m_value) {
            // The first failing status ends the walk and is returned unchanged; an empty array
            // returns success without calling `fn`.
            if (auto status = fn(JsonValueNode(element)); !status) {
                return status;
            }
        }
        return {};
    }

    template <typename Fn>
    platform::Status each_member(Fn&& fn) const {
        // get_ref requires an actual object and throws nlohmann's type error otherwise, so callers
        // check kind() first.
        for (const auto& [key, value] : m_value->get_ref<const nlohmann::json::object_t&>()) {
            if (auto status = fn(std::string_view(key), JsonValueNode(value)); !status) {
                return status;
            }
        }
        return {};
    }

    // Both position texts are always empty, since a parsed value keeps no source positions.
    std::string where() const { return {}; }
    std::string where_key() const { return {}; }

private:
    const nlohmann::json* m_value;
};

}  // namespace tavrune::text
