// The readers from parsed values, as the command arguments reach them. The input is parsed as
// the command layer parses arguments; every reader takes the value, and whatever one accepts is
// written back and must read back the same, also when given in the array form (the written
// object's values in key order).

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "records/config_json.h"
#include "records/target_status.h"

namespace {

using namespace tavrune;

nlohmann::json parsed(const std::string& written) {
    const auto value = nlohmann::json::parse(written, nullptr, /*allow_exceptions=*/false);
    FUZZ_CHECK(!value.is_discarded(), written);
    return value;
}

// The array form of a record written as a compact object: its values in written order.
nlohmann::json array_form(const std::string& written) {
    const auto object = nlohmann::ordered_json::parse(written);
    nlohmann::json array = nlohmann::json::array();
    for (const auto& [key, member] : object.items()) {
        array.push_back(nlohmann::json::parse(member.dump()));
    }
    return array;
}

template <typename T, typename Read, typename Write>
void round_trip(const T& read, Read read_value, Write write) {
    const std::string written = write(read);
    const auto again = read_value(parsed(written));
    FUZZ_CHECK(again && *again == read, again ? written : again.error());
}

template <typename T, typename Read>
void arrays_read_alike(const T& read, Read read_value, const std::string& written) {
    const auto again = read_value(array_form(written));
    FUZZ_CHECK(again && *again == read, again ? written : again.error());
}

// What a status reads back as once written: a latency that is no finite number is written as null.
records::TargetStatus as_written(records::TargetStatus status) {
    if (status.last_latency_ms && !std::isfinite(*status.last_latency_ms)) {
        status.last_latency_ms.reset();
    }
    return status;
}

void check_app_config(const nlohmann::json& value) {
    const auto read = records::app_config_from_value(value);
    // The text road reads the same value written as text alike.
    const auto text_read = records::app_config_from_json(value.dump());
    FUZZ_CHECK(static_cast<bool>(read) == static_cast<bool>(text_read),
               read ? text_read.error() : read.error());
    if (!read) {
        return;
    }
    FUZZ_CHECK(*text_read == *read, value.dump());
    round_trip(*read, records::app_config_from_value, records::app_config_to_json);
    const auto written = records::app_config_to_json(*read);
    arrays_read_alike(*read, records::app_config_from_value, written);
    const auto pretty = records::app_config_from_json(records::app_config_to_pretty_json(*read));
    FUZZ_CHECK(pretty && *pretty == *read, pretty ? "another value" : pretty.error());
}

void check_parts(const nlohmann::json& value) {
    if (const auto general = records::general_config_from_value(value)) {
        auto config = records::default_config();
        config.general = *general;
        const auto written = records::app_config_to_json(config);
        const auto again = records::app_config_from_value(parsed(written));
        FUZZ_CHECK(again && again->general == *general, written);
        const auto object = nlohmann::ordered_json::parse(written)["general"].dump();
        arrays_read_alike(*general, records::general_config_from_value, object);
    }
    if (const auto alert = records::alert_config_from_value(value)) {
        auto config = records::default_config();
        config.alert = *alert;
        const auto written = records::app_config_to_json(config);
        const auto again = records::app_config_from_value(parsed(written));
        FUZZ_CHECK(again && again->alert == *alert, written);
        const auto object = nlohmann::ordered_json::parse(written)["alert"].dump();
        arrays_read_alike(*alert, records::alert_config_from_value, object);
    }
    if (const auto target = records::target_config_from_value(value)) {
        round_trip(*target, records::target_config_from_value, records::target_config_to_json);
        arrays_read_alike(*target, records::target_config_from_value,
                          records::target_config_to_json(*target));
    }
    if (const auto targets = records::target_list_from_value(value)) {
        round_trip(*targets, records::target_list_from_value, records::target_list_to_json);
    }
}

void check_statuses(const nlohmann::json& value) {
    const auto statuses = records::target_status_list_from_value(value);
    if (!statuses) {
        return;
    }
    std::vector<records::TargetStatus> expected;
    std::string written = "[";
    for (const auto& status : *statuses) {
        if (written.size() > 1) {
            written += ',';
        }
        records::target_status_to_json(status, written);
        expected.push_back(as_written(status));
    }
    written += ']';
    const auto again = records::target_status_list_from_value(parsed(written));
    FUZZ_CHECK(again && *again == expected, again ? written : again.error());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto value = nlohmann::json::parse(fuzz::as_text(data, size), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) {
        return 0;
    }
    check_app_config(value);
    check_parts(value);
    check_statuses(value);
    return 0;
}
