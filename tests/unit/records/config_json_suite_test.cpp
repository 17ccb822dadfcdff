/*
 * Runs the parsing cases of the JSON test suite under TAVRUNE_TEST_DATA through
 * app_config_from_json, each case's bytes placed as the value of an unknown key in an otherwise
 * valid configuration. Files named y_ must read, n_ must fail and i_ must only not crash, with the
 * count of each kind pinned. Deep nesting, error positions on the text road against the value
 * road, and the strict UTF-8 check used for configuration text are tested alongside.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "records/config_json.h"
#include "text/utf8.h"

namespace fs = std::filesystem;
using namespace tavrune::records;

namespace {

// A valid configuration with its final brace left off; embedded appends the extra key and the
// brace.
const std::string valid_head =
    R"({"general":{"theme":"dark","language":"zh-CN","auto_start":false,"probe_interval_secs":5,)"
    R"("fail_threshold":3,"recover_threshold":2},"targets":[],"alert":{"desktop_notify":true,"sound":true,)"
    R"("webhook_url":null,"webhook_type":"wecom"})";

// The case's bytes as the value of an extra key, last in an otherwise valid configuration, so
// that everything after the case is the configuration's own closing brace.
std::string embedded(const std::string& case_bytes) {
    return valid_head + R"(,"x":)" + case_bytes + "}";
}

// Lists the suite files whose names start with prefix, sorted so the cases run in a fixed order.
std::vector<fs::path> suite_cases(std::string_view prefix) {
    std::vector<fs::path> paths;
    for (const auto& entry :
         fs::directory_iterator(fs::path(TAVRUNE_TEST_DATA) / "json-test-suite" / "test_parsing")) {
        if (entry.path().filename().string().starts_with(prefix)) {
            paths.push_back(entry.path());
        }
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

}  // namespace

TEST(JsonTestSuite, AcceptedCasesRead) {
    const auto cases = suite_cases("y_");
    // The pinned count makes a lost or added suite file fail the test instead of quietly changing
    // what is run.
    ASSERT_EQ(cases.size(), 95u);
    for (const auto& path : cases) {
        // The reader ignores unknown keys, so whether the configuration reads rests on the case's
        // bytes being accepted as a JSON value in that place.
        const auto read = app_config_from_json(embedded(read_bytes(path)));
        EXPECT_TRUE(read) << path.filename() << ": " << read.error();
    }
}

TEST(JsonTestSuite, RejectedCasesFail) {
    const auto cases = suite_cases("n_");
    ASSERT_EQ(cases.size(), 188u);
    for (const auto& path : cases) {
        const auto read = app_config_from_json(embedded(read_bytes(path)));
        EXPECT_FALSE(read) << path.filename();
    }
}

TEST(JsonTestSuite, ImplementationDefinedCasesDoNotCrash) {
    const auto cases = suite_cases("i_");
    ASSERT_EQ(cases.size(), 35u);
    for (const auto& path : cases) {
        // The result is not checked; only a crash or hang would fail.
        [[maybe_unused]] const auto read = app_config_from_json(embedded(read_bytes(path)));
    }
}

TEST(JsonDepth, DeeplyNestedValuesNeitherRecurseNorPass) {
    // Deep enough that a reader recursing once per level could run out of stack.
    constexpr std::size_t depth = 100000;
    const std::string nested = std::string(depth, '[') + std::string(depth, ']');
    // Balanced nesting under an ignored key reads; the same depth left unclosed fails.
    EXPECT_TRUE(app_config_from_json(embedded(nested)));
    EXPECT_FALSE(app_config_from_json(embedded(std::string(depth, '['))));
    // The faulty value is the first element of the general settings' array form; the error stands
    // where that element closes.
    const std::string in_field = R"({"general":)" + nested + "}";
    // For depth 100000 the column is 200010: 11 bytes for {"general": and 200000 brackets, less
    // the last one, which closes the general array itself.
    EXPECT_EQ(
        app_config_from_json(in_field).error(),
        "invalid type: sequence, expected a string at line 1 column " + std::to_string(11 + 2 * depth - 1));
    // The value road reports the same fault without a position.
    EXPECT_EQ(app_config_from_value(nlohmann::json::parse(in_field)).error(),
              "invalid type: sequence, expected a string");
    EXPECT_TRUE(app_config_from_value(nlohmann::json::parse(embedded(nested))));
}

TEST(ConfigUtf8, StrictValidation) {
    const struct {
        std::string_view bytes;
        bool valid;
    } cases[] = {
        {"", true},
        {"ascii \x7f", true},
        {"\xC2\x80 \xDF\xBF", true},
        {"\xE0\xA0\x80 \xED\x9F\xBF \xEE\x80\x80 \xEF\xBF\xBF", true},
        {"\xF0\x90\x80\x80 \xF4\x8F\xBF\xBF", true},
        {"\xC0\xAF", false},          // overlong solidus
        {"\xE0\x9F\xBF", false},      // overlong three-byte form
        {"\xED\xA0\x80", false},      // a surrogate
        {"\xF4\x90\x80\x80", false},  // above U+10FFFF
        {"\xF5\x80\x80\x80", false},
        {"\x80", false},      // a lone continuation byte
        {"\xE4\xB8", false},  // cut short
        {"\xE4\xB8x", false},
        {"\xFF", false},
    };
    for (const auto& c : cases) {
        // PrintToString escapes the bytes so a failing case shows which one it was.
        EXPECT_EQ(tavrune::text::is_valid_utf8(c.bytes), c.valid)
            << testing::PrintToString(std::string(c.bytes));
    }
}
