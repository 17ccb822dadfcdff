// The configuration reader from text. For any input:
//  - a text the reader accepts is written back, pretty and compact, in the writers' exact layout,
//    and each written text reads back to the same configuration;
//  - the value road agrees: the same text parsed into a value reads to the same configuration,
//    and where the text road fails the value road fails too, unless the text holds a repeated
//    key (which only the text road rejects) or starts with a byte-order mark.

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "records/config_json.h"

namespace {

using namespace tavrune;

// `text` parsed as the value road's commands get it; `repeated_key` tells whether some object
// held a key twice (the value then keeps the last one).
nlohmann::json parse_value(std::string_view text, bool& repeated_key) {
    std::vector<std::set<std::string>> keys;
    repeated_key = false;
    // That reader takes a NUL byte for the end of the text and would read what came before it;
    // a text holding one is no JSON.
    if (text.find('\0') != std::string_view::npos) {
        return nlohmann::json(nlohmann::json::value_t::discarded);
    }
    const nlohmann::json::parser_callback_t note_keys = [&](int, nlohmann::json::parse_event_t event,
                                                            nlohmann::json& parsed) {
        using Event = nlohmann::json::parse_event_t;
        if (event == Event::object_start) {
            keys.emplace_back();
        } else if (event == Event::object_end && !keys.empty()) {
            keys.pop_back();
        } else if (event == Event::key && !keys.empty() &&
                   !keys.back().insert(parsed.get_ref<const std::string&>()).second) {
            repeated_key = true;
        }
        return true;
    };
    return nlohmann::json::parse(text.begin(), text.end(), note_keys, /*allow_exceptions=*/false);
}

// The layout the writers promise, as an independent writer lays out the same members.
std::string layout_of(const std::string& written, int indent) {
    try {
        return nlohmann::ordered_json::parse(written).dump(indent);
    } catch (const nlohmann::json::exception& e) {
        return std::string("not JSON: ") + e.what();
    }
}

// Text-road errors end in " at line {} column {}".
bool ends_with_position(const std::string& message) {
    const auto at = message.rfind(" at line ");
    if (at == std::string::npos) {
        return false;
    }
    const auto column = message.find(" column ", at);
    if (column == std::string::npos || column + 8 >= message.size()) {
        return false;
    }
    const auto digits = [](std::string_view part) {
        return !part.empty() && part.find_first_not_of("0123456789") == std::string_view::npos;
    };
    const std::string_view all(message);
    return digits(all.substr(at + 9, column - at - 9)) && digits(all.substr(column + 8));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = fuzz::as_text(data, size);
    const auto read = records::app_config_from_json(text);
    bool repeated_key = false;
    const auto value = parse_value(text, repeated_key);

    if (read) {
        const auto pretty = records::app_config_to_pretty_json(*read);
        const auto compact = records::app_config_to_json(*read);
        FUZZ_CHECK(layout_of(pretty, 2) == pretty, pretty);
        FUZZ_CHECK(layout_of(compact, -1) == compact, compact);
        const auto pretty_read = records::app_config_from_json(pretty);
        FUZZ_CHECK(pretty_read && *pretty_read == *read, pretty_read ? pretty : pretty_read.error());
        const auto compact_read = records::app_config_from_json(compact);
        FUZZ_CHECK(compact_read && *compact_read == *read, compact_read ? compact : compact_read.error());

        FUZZ_CHECK(!value.is_discarded(), "the text road read a text that is no JSON");
        const auto from_value = records::app_config_from_value(value);
        FUZZ_CHECK(from_value && *from_value == *read, from_value ? "another value" : from_value.error());
        return 0;
    }

    FUZZ_CHECK(ends_with_position(read.error()), read.error());
    const bool byte_order_mark = text.starts_with("\xEF\xBB\xBF");
    if (!value.is_discarded() && !repeated_key && !byte_order_mark) {
        const auto from_value = records::app_config_from_value(value);
        FUZZ_CHECK(!from_value, read.error());
    }
    return 0;
}
