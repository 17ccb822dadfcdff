/*
 * Golden-text tests for the config writers: the default config and a two-target config must
 * produce exactly the compact and pretty texts shown, and those texts must read back as the config
 * they came from. two_targets fills the two targets so that each optional field appears once with
 * a value and once as null.
 */
#include <gtest/gtest.h>

#include "records/config_json.h"

using namespace tavrune::records;

namespace {

// Compact form: no whitespace at all, keys in the fixed order shown, an unset webhook_url as null
// and an empty target list as [].
constexpr std::string_view default_compact =
    R"({"general":{"theme":"dark","language":"zh-CN","auto_start":false,"probe_interval_secs":5,)"
    R"("fail_threshold":3,"recover_threshold":2},"targets":[],"alert":{"desktop_notify":true,"sound":true,)"
    R"("webhook_url":null,"webhook_type":"wecom"}})";

// Pretty form: two spaces of indent per level, ": " after each key, and an empty array kept on one
// line as [].
constexpr std::string_view default_pretty = R"({
  "general": {
    "theme": "dark",
    "language": "zh-CN",
    "auto_start": false,
    "probe_interval_secs": 5,
    "fail_threshold": 3,
    "recover_threshold": 2
  },
  "targets": [],
  "alert": {
    "desktop_notify": true,
    "sound": true,
    "webhook_url": null,
    "webhook_type": "wecom"
  }
})";

AppConfig two_targets() {
    AppConfig config = default_config();
    config.targets.push_back({.id = "a",
                              .address = "127.0.0.1",
                              .probe_type = "tcp",
                              .port = 8080,
                              .url = std::nullopt,
                              .interval_secs = 10,
                              .enabled = true,
                              .group = "lab"});
    config.targets.push_back({.id = "b",
                              .address = "example.test",
                              .probe_type = "http",
                              .port = std::nullopt,
                              .url = "http://example.test/",
                              .interval_secs = 18446744073709551615ull,
                              .enabled = false,
                              .group = std::nullopt});
    config.alert.webhook_url = "https://hook.test/x";
    return config;
}

}  // namespace

TEST(ConfigWriter, DefaultConfigGoldenTexts) {
    EXPECT_EQ(app_config_to_json(default_config()), default_compact);
    EXPECT_EQ(app_config_to_pretty_json(default_config()), default_pretty);
}

TEST(ConfigWriter, DefaultTextsReadBackAsDefaults) {
    // The golden texts are string_views and are passed to the reader as they are.
    for (const auto text : {default_compact, default_pretty}) {
        auto read = app_config_from_json(text);
        ASSERT_TRUE(read) << read.error();
        EXPECT_EQ(*read, default_config());
    }
}

TEST(ConfigWriter, PrettyTargetListLayout) {
    // In pretty form each target object sits at four spaces and its fields at six; a comma follows
    // the closing brace of every target but the last, and the array closes at two spaces.
    EXPECT_EQ(app_config_to_pretty_json(two_targets()), R"({
  "general": {
    "theme": "dark",
    "language": "zh-CN",
    "auto_start": false,
    "probe_interval_secs": 5,
    "fail_threshold": 3,
    "recover_threshold": 2
  },
  "targets": [
    {
      "id": "a",
      "address": "127.0.0.1",
      "probe_type": "tcp",
      "port": 8080,
      "url": null,
      "interval_secs": 10,
      "enabled": true,
      "group": "lab"
    },
    {
      "id": "b",
      "address": "example.test",
      "probe_type": "http",
      "port": null,
      "url": "http://example.test/",
      "interval_secs": 18446744073709551615,
      "enabled": false,
      "group": null
    }
  ],
  "alert": {
    "desktop_notify": true,
    "sound": true,
    "webhook_url": "https://hook.test/x",
    "webhook_type": "wecom"
  }
})");
}

TEST(ConfigWriter, CompactTargetForms) {
    const auto config = two_targets();
    const std::string first =
        R"({"id":"a","address":"127.0.0.1","probe_type":"tcp","port":8080,"url":null,"interval_secs":10,)"
        R"("enabled":true,"group":"lab"})";
    const std::string second =
        R"({"id":"b","address":"example.test","probe_type":"http","port":null,"url":"http://example.test/",)"
        R"("interval_secs":18446744073709551615,"enabled":false,"group":null})";
    EXPECT_EQ(target_config_to_json(config.targets[0]), first);
    // A list is its targets' compact texts joined by bare commas inside brackets, and an empty
    // list is exactly [].
    EXPECT_EQ(target_list_to_json(config.targets), "[" + first + "," + second + "]");
    EXPECT_EQ(target_list_to_json({}), "[]");
    // The config writer embeds the same list text, followed by a comma because alert comes after
    // targets.
    EXPECT_NE(app_config_to_json(config).find(R"("targets":[)" + first + "," + second + "],"),
              std::string::npos);
}
