/*
 * Reads a parsed JSON tree into C++ values, with the tree supplied by a road's node type. An
 * overloaded read_value picks the reader by the target's type, and containers call back into it
 * for each element. A record is read in one of two ways. From an object, keys are matched to field
 * names, extra keys are skipped, and duplicate or missing keys are reported. From an array,
 * elements fill the fields by position. Every reader writes `out` only once the whole value has
 * read, so on failure `out` keeps what it held.
 */
#pragma once

// One reader for every record, over either road. A road supplies a node type with:
//   JsonKind kind(); bool boolean(); std::uint64_t unsigned_value(); std::int64_t negative_value();
//   double float_value(); const std::string& string_value(); std::size_t size();
//   Status each_element(fn(const Node&) -> Status);
//   Status each_member(fn(std::string_view key, const Node& value) -> Status), in visiting order;
//   std::string where(), where_key(): the suffix that places an error at the value (for a
//   container: its end) or at its member key; empty on a road without positions.

#include <array>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.h"
#include "records/record_fields.h"
#include "text/found_text.h"
#include "text/json_kind.h"

namespace tavrune::records::detail {

using text::found_text;
using text::JsonKind;

// Builds the common type error from the found text, then what was wanted, then the road's position
// suffix, which is empty on a road without positions.
template <typename Node>
platform::Status invalid_type(const Node& node, std::string_view wanted) {
    return platform::fail("invalid type: " + found_text(node) + ", expected " + std::string(wanted) +
                          node.where());
}

// Gives the width's name for error texts. Only u16, u32 and u64 pass; any other unsigned type
// stops compilation at the static_assert.
template <typename T>
constexpr std::string_view width_name() {
    if constexpr (std::same_as<T, std::uint16_t>) {
        return "u16";
    } else if constexpr (std::same_as<T, std::uint32_t>) {
        return "u32";
    } else {
        static_assert(std::same_as<T, std::uint64_t>);
        return "u64";
    }
}

// bool counts as unsigned integral, so it is excluded here to keep booleans on the bool reader.
template <typename T>
concept UnsignedField = std::unsigned_integral<T> && !std::same_as<T, bool>;

// Serves as the wanted text of record errors; a record whose table name is Hop gives "struct Hop".
template <JsonRecord R>
std::string record_text() {
    return "struct " + std::string(RecordFields<R>::name);
}

// Every overload is declared before any is defined, so that they can call one another.
template <typename Node>
platform::Status read_value(const Node& node, std::string& out);
template <typename Node>
platform::Status read_value(const Node& node, bool& out);
template <typename Node, UnsignedField T>
platform::Status read_value(const Node& node, T& out);
template <typename Node>
platform::Status read_value(const Node& node, double& out);
template <typename Node, typename T>
platform::Status read_value(const Node& node, std::optional<T>& out);
template <typename Node, typename T>
platform::Status read_value(const Node& node, std::vector<T>& out);
template <typename Node, JsonRecord R>
platform::Status read_value(const Node& node, R& out);

template <typename Node>
platform::Status read_value(const Node& node, std::string& out) {
    if (node.kind() != JsonKind::string) {
        return invalid_type(node, "a string");
    }
    out = node.string_value();
    return {};
}

template <typename Node>
platform::Status read_value(const Node& node, bool& out) {
    if (node.kind() != JsonKind::boolean) {
        return invalid_type(node, "a boolean");
    }
    out = node.boolean();
    return {};
}

template <typename Node, UnsignedField T>
platform::Status read_value(const Node& node, T& out) {
    // A negative integer or a too-large one is an invalid value, not an invalid type. For example,
    // 70000 read into u16 exceeds 65535 and fails here, while a string fails as an invalid type.
    const auto out_of_range = [&] {
        return platform::fail("invalid value: " + found_text(node) + ", expected " +
                              std::string(width_name<T>()) + node.where());
    };
    switch (node.kind()) {
        case JsonKind::unsigned_integer:
            if (node.unsigned_value() > std::numeric_limits<T>::max()) {
                return out_of_range();
            }
            // The bound check above means this cast never truncates.
            out = static_cast<T>(node.unsigned_value());
            return {};
        case JsonKind::negative_integer:
            return out_of_range();
        default:
            return invalid_type(node, width_name<T>());
    }
}

template <typename Node>
platform::Status read_value(const Node& node, double& out) {
    // Integers of either sign are accepted; integers beyond 2^53 in magnitude are rounded to the
    // nearest double.
    switch (node.kind()) {
        case JsonKind::unsigned_integer:
            out = static_cast<double>(node.unsigned_value());
            return {};
        case JsonKind::negative_integer:
            out = static_cast<double>(node.negative_value());
            return {};
        case JsonKind::floating:
            out = node.float_value();
            return {};
        default:
            return invalid_type(node, "f64");
    }
}

template <typename Node, typename T>
platform::Status read_value(const Node& node, std::optional<T>& out) {
    // Null clears the optional. Any other kind must read as T, so an optional field holding the
    // wrong type still fails.
    if (node.kind() == JsonKind::null) {
        out.reset();
        return {};
    }
    // Reads into a local first, so `out` keeps its old value when T fails to read.
    T value{};
    if (auto status = read_value(node, value); !status) {
        return status;
    }
    out = std::move(value);
    return {};
}

template <typename Node, typename T>
platform::Status read_value(const Node& node, std::vector<T>& out) {
    if (node.kind() != JsonKind::array) {
        return invalid_type(node, "a sequence");
    }
    // Elements collect in a fresh vector that replaces `out` only when all of them read. The first
    // failing element stops the walk and its status is returned.
    std::vector<T> values;
    values.reserve(node.size());
    auto status = node.each_element([&](const Node& element) -> platform::Status {
        T value{};
        if (auto element_status = read_value(element, value); !element_status) {
            return element_status;
        }
        values.push_back(std::move(value));
        return {};
    });
    if (!status) {
        return status;
    }
    out = std::move(values);
    return {};
}

// Reads the field at `index` of `record` from `node`.
template <JsonRecord R, typename Node>
platform::Status read_field(std::size_t index, const Node& node, R& record) {
    // Visits every field but reads only the one at `index`. An index past the last field reads
    // nothing and returns the default-constructed status, the same value the readers return on
    // success.
    platform::Status status;
    for_each_field<R>([&](const auto& field, std::size_t i) {
        if (i == index) {
            status = read_value(node, record.*(field.member));
        }
    });
    return status;
}

// The index of the field named exactly `key`, or the field count when none is.
template <JsonRecord R>
std::size_t field_index(std::string_view key) {
    // Only the first field with that name is taken; the scan still visits every field.
    std::size_t found = field_count<R>;
    for_each_field<R>([&](const auto& field, std::size_t i) {
        if (found == field_count<R> && field.name == key) {
            found = i;
        }
    });
    return found;
}

template <JsonRecord R, typename Node>
platform::Status read_object(const Node& node, R& out) {
    constexpr std::size_t count = field_count<R>;
    // Marks each field once its key has been seen, both to catch duplicates and for the
    // missing-field check after the walk.
    std::array<bool, count> seen{};
    R record{};
    auto status = node.each_member([&](std::string_view key, const Node& value) -> platform::Status {
        const std::size_t index = field_index<R>(key);
        if (index == count) {
            return {};  // an extra key: its value is skipped
        }
        // A repeated key fails before its value is read, and the error is placed at the key rather
        // than at the value.
        if (seen[index]) {
            return platform::fail("duplicate field `" + std::string(key) + "`" + value.where_key());
        }
        seen[index] = true;
        // A field's read error ends the member walk and is returned unchanged.
        return read_field(index, value, record);
    });
    if (!status) {
        return status;
    }
    std::optional<std::string_view> missing;
    for_each_field<R>([&](const auto& field, std::size_t i) {
        using T = typename std::remove_cvref_t<decltype(field)>::type;
        // Reports only the first absent field in declaration order that is not optional. Absent
        // optional fields keep the value `R{}` gave them.
        if (!missing && !seen[i] && !is_optional<T>) {
            missing = field.name;
        }
    });
    if (missing) {
        return platform::fail("missing field `" + std::string(*missing) + "`" + node.where());
    }
    out = std::move(record);
    return {};
}

template <JsonRecord R, typename Node>
platform::Status read_array_form(const Node& node, R& out) {
    constexpr std::size_t count = field_count<R>;
    R record{};
    std::size_t index = 0;
    auto status = node.each_element([&](const Node& element) -> platform::Status {
        // An element beyond the last field fails at once, reporting the array's full size. For
        // example, five elements for three fields fail at the fourth with "invalid length 5".
        if (index == count) {
            return platform::fail("invalid length " + std::to_string(node.size()) +
                                  ", expected fewer elements in array" + element.where());
        }
        return read_field(index++, element, record);
    });
    if (!status) {
        return status;
    }
    // Array form is positional, so every field, optional ones included, needs an element. Two
    // elements for three fields give "invalid length 2, expected struct … with 3 elements".
    if (index < count) {
        return platform::fail("invalid length " + std::to_string(index) + ", expected " + record_text<R>() +
                              " with " + std::to_string(count) + " elements" + node.where());
    }
    out = std::move(record);
    return {};
}

template <typename Node, JsonRecord R>
platform::Status read_value(const Node& node, R& out) {
    // A record reads from an object by key or from an array by position; any other kind is a type
    // error.
    switch (node.kind()) {
        case JsonKind::object:
            return read_object(node, out);
        case JsonKind::array:
            return read_array_form(node, out);
        default:
            return invalid_type(node, record_text<R>());
    }
}

}  // namespace tavrune::records::detail
