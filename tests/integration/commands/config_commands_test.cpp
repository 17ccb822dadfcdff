// The configuration and target commands: every change saved to "config.json" first and made
// current only once saved.

#include <gtest/gtest.h>

#include <regex>

#include "sandbox.h"

namespace fs = std::filesystem;
using nlohmann::json;
using tavrune::test::read_text;
using tavrune::test::Sandbox;

namespace {

// Every field is present, nulls included, so the record compares equal to the JSON the driver
// returns and to what is saved on disk.
json target(const std::string& id, const std::string& address) {
    return {{"id", id},       {"address", address}, {"probe_type", "icmp"}, {"port", nullptr},
            {"url", nullptr}, {"interval_secs", 5}, {"enabled", true},      {"group", nullptr}};
}

// If "ok" is missing, the test records a failure and gets null back, so later comparisons fail
// instead of throwing.
json ok(const tavrune::test::DriverLine& line) {
    EXPECT_TRUE(line.value.contains("ok")) << line.text;
    return line.value.value("ok", json());
}

// The configuration on disk, read back.
json saved(const Sandbox& sandbox) {
    // Parses the file directly, so a missing or broken file throws here.
    return json::parse(read_text(sandbox.app_folder() / "config.json"));
}

// Matches a lowercase version-4 UUID: the third group must start with 4 and the fourth with 8, 9,
// a or b.
bool is_uuid(const json& id) {
    static const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    return id.is_string() && std::regex_match(id.get<std::string>(), form);
}

}  // namespace

TEST(ConfigCommands, TargetRoundTripsReachTheFile) {
    Sandbox sandbox;
    auto driver = sandbox.start();
    EXPECT_FALSE(fs::exists(sandbox.app_folder() / "config.json"));

    // A free id is kept; an empty one and one already taken get a fresh id of their own.
    EXPECT_EQ(ok(driver->call("add_target", {{"target", target("a", "10.0.0.1")}})), target("a", "10.0.0.1"));
    // An empty id and an id already taken ("a") each get a fresh UUID, while the rest of the
    // record is kept, as the address check below shows.
    const json fresh = ok(driver->call("add_target", {{"target", target("", "10.0.0.2")}}));
    const json taken = ok(driver->call("add_target", {{"target", target("a", "10.0.0.3")}}));
    ASSERT_TRUE(fresh.contains("id") && taken.contains("id"));
    EXPECT_TRUE(is_uuid(fresh["id"])) << fresh;
    EXPECT_TRUE(is_uuid(taken["id"])) << taken;
    EXPECT_NE(fresh["id"], taken["id"]);
    EXPECT_EQ(taken["address"], "10.0.0.3");

    // Targets are listed in the order they were added, and the listing, the configuration and the
    // file all agree.
    json expected_targets = json::array({target("a", "10.0.0.1"), fresh, taken});
    EXPECT_EQ(ok(driver->call("list_targets")), expected_targets);
    EXPECT_EQ(ok(driver->call("get_config"))["targets"], expected_targets);
    EXPECT_EQ(saved(sandbox)["targets"], expected_targets);

    // Update replaces the whole record with that id; an unknown id rewrites the same content.
    json changed = target("a", "10.9.9.9");
    changed["group"] = "core";
    EXPECT_EQ(driver->call("update_target", {{"target", changed}}).text, R"({"ok":null})");
    expected_targets[0] = changed;
    EXPECT_EQ(saved(sandbox)["targets"], expected_targets);
    // Read byte for byte, so the check catches any rewrite that changes the content, not only
    // changes to the targets.
    const auto before_unknown = read_text(sandbox.app_folder() / "config.json");
    EXPECT_EQ(driver->call("update_target", {{"target", target("nobody", "1.1.1.1")}}).text,
              R"({"ok":null})");
    EXPECT_EQ(read_text(sandbox.app_folder() / "config.json"), before_unknown);

    // Remove: an unknown id changes nothing, a known one takes that target out.
    EXPECT_EQ(driver->call("remove_target", {{"targetId", "nobody"}}).text, R"({"ok":null})");
    EXPECT_EQ(ok(driver->call("list_targets")), expected_targets);
    EXPECT_EQ(driver->call("remove_target", {{"targetId", fresh["id"]}}).text, R"({"ok":null})");
    // Index 1 is the target with the generated id, the one just removed.
    expected_targets.erase(1);
    EXPECT_EQ(ok(driver->call("list_targets")), expected_targets);
    EXPECT_EQ(saved(sandbox)["targets"], expected_targets);
    const json final_config = ok(driver->call("get_config"));
    // The whole file equals the current configuration, not only its targets.
    EXPECT_EQ(saved(sandbox), final_config);
    EXPECT_EQ(driver->finish(), 0);

    // The next start reads what the last save wrote.
    auto again = sandbox.start();
    EXPECT_EQ(ok(again->call("get_config")), final_config);
    EXPECT_EQ(again->finish(), 0);
}

TEST(ConfigCommands, SaveConfigAcceptsBothFormsAndReplacesTheCurrentOne) {
    Sandbox sandbox;
    auto driver = sandbox.start();
    const json general = {{"theme", "light"},         {"language", "en"},    {"auto_start", false},
                          {"probe_interval_secs", 9}, {"fail_threshold", 1}, {"recover_threshold", 4}};
    const json alert = {{"desktop_notify", false},
                        {"sound", true},
                        {"webhook_url", "https://hook"},
                        {"webhook_type", "custom"}};
    const json config = {
        {"general", general}, {"targets", json::array({target("x", "127.0.0.1")})}, {"alert", alert}};

    EXPECT_EQ(driver->call("save_config", {{"config", config}}).text, R"({"ok":null})");
    EXPECT_EQ(ok(driver->call("get_config")), config);
    EXPECT_EQ(saved(sandbox), config);

    // The array form of the three parts reads like the object form.
    json second = config;
    second["general"]["theme"] = "dark";
    EXPECT_EQ(driver
                  ->call("save_config",
                         {{"config", json::array({second["general"], second["targets"], second["alert"]})}})
                  .text,
              R"({"ok":null})");
    EXPECT_EQ(ok(driver->call("get_config")), second);
    EXPECT_EQ(saved(sandbox), second);

    // A rejected argument leaves both the file and the current configuration alone.
    const auto before = read_text(sandbox.app_folder() / "config.json");
    // The "alert" part is missing, so the arguments fail to parse. Nothing is saved and the
    // current configuration stays as it was.
    const auto rejected =
        driver->call("save_config", {{"config", {{"general", general}, {"targets", json::array()}}}});
    EXPECT_EQ(rejected.value.value("err", ""),
              "invalid args `config` for command `save_config`: missing field `alert`");
    EXPECT_EQ(read_text(sandbox.app_folder() / "config.json"), before);
    EXPECT_EQ(ok(driver->call("get_config")), second);
    EXPECT_EQ(driver->finish(), 0);
}

TEST(ConfigCommands, FailedSaveLeavesTheCurrentConfigurationUnchanged) {
    Sandbox sandbox;
    auto driver = sandbox.start();
    EXPECT_EQ(ok(driver->call("add_target", {{"target", target("kept", "10.0.0.1")}})),
              target("kept", "10.0.0.1"));
    const json before = ok(driver->call("get_config"));

    // A folder in the file's place: writing fails whatever the permission bits say.
    fs::remove(sandbox.app_folder() / "config.json");
    fs::create_directory(sandbox.app_folder() / "config.json");

    json all_changed = before;
    all_changed["general"]["theme"] = "light";
    // These four commands each change the configuration. Because every one fails, "kept" is still
    // present for the later update and remove commands.
    const std::vector<std::pair<const char*, json>> changes = {
        {"add_target", {{"target", target("new", "10.0.0.2")}}},
        {"update_target", {{"target", target("kept", "10.9.9.9")}}},
        {"remove_target", {{"targetId", "kept"}}},
        {"save_config", {{"config", all_changed}}},
    };
    for (const auto& [cmd, args] : changes) {
        const auto answer = driver->call(cmd, args);
        ASSERT_TRUE(answer.value.contains("err")) << cmd << ": " << answer.text;
        // The error text includes the operating-system error, and the configuration is checked
        // again after each failed change.
        EXPECT_NE(answer.value["err"].get<std::string>().find("(os error "), std::string::npos)
            << answer.text;
        EXPECT_EQ(ok(driver->call("get_config")), before) << cmd;
    }
    EXPECT_EQ(driver->finish(), 0);
}

// A "tavrune-data" folder beside the executable makes the driver keep its configuration and
// database there. The usual app folder is never created.
TEST(ConfigCommands, PortableFolderBesideTheExecutableHoldsTheFiles) {
    Sandbox sandbox;
    const fs::path folder = sandbox.dir.path() / "portable";
    fs::create_directories(folder / "tavrune-data");
    fs::copy_file(COMMAND_DRIVER, folder / "command_driver");
    auto driver = sandbox.start(folder / "command_driver");
    EXPECT_EQ(ok(driver->call("add_target", {{"target", target("p", "10.0.0.1")}})), target("p", "10.0.0.1"));
    EXPECT_EQ(driver->finish(), 0);

    EXPECT_EQ(json::parse(read_text(folder / "tavrune-data" / "config.json"))["targets"],
              json::array({target("p", "10.0.0.1")}));
    EXPECT_TRUE(fs::exists(folder / "tavrune-data" / "tavrune.db"));
    EXPECT_FALSE(fs::exists(sandbox.app_folder()));
}
