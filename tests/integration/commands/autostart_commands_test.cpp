// Start at logon through the registry tool beside the executable: the real stand-in, and
// programs put in its place that fail.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "sandbox.h"

namespace fs = std::filesystem;
using nlohmann::json;
using tavrune::test::read_text;
using tavrune::test::Sandbox;
using tavrune::test::write_text;

namespace {

// A copy of the driver, and of the registry tool unless told otherwise, in a folder whose path
// has spaces.
struct Installed {
    // Members are initialised in declaration order, so sandbox must stay first: folder is built
    // from sandbox.dir and exe from folder.
    Sandbox sandbox;
    fs::path folder = sandbox.dir.path() / "Program Files" / "Tavrune App";
    fs::path exe = folder / "command_driver";

    // Passing false leaves the folder without "reg", so a case can put its own script there or
    // leave the tool missing altogether.
    explicit Installed(bool with_registry_tool = true) {
        fs::create_directories(folder);
        fs::copy_file(COMMAND_DRIVER, exe);
        if (with_registry_tool)
            fs::copy_file(REG_STANDIN, folder / "reg");
    }
    // Writes a shell script as the tool. With executable false the mode is 0644, which is what
    // makes starting it fail with a permission error in the "not executable" case. When no tool
    // was copied, fs::remove finds nothing and returns false.
    void replace_registry_tool(const std::string& script, bool executable = true) {
        fs::remove(folder / "reg");
        write_text(folder / "reg", script);
        ::chmod((folder / "reg").c_str(), executable ? 0755 : 0644);
    }
    // The extra map adds environment entries for the driver; the table test uses it to put a
    // folder in front of PATH.
    std::unique_ptr<tavrune::test::DriverSession> start(std::map<std::string, std::string> extra = {}) {
        return sandbox.start(exe, std::move(extra));
    }
};

// A complete configuration in which only auto_start varies, since save_config takes general,
// targets and alert together.
json config_with_auto_start(bool on) {
    return {
        {"general",
         {{"theme", "dark"},
          {"language", "zh-CN"},
          {"auto_start", on},
          {"probe_interval_secs", 5},
          {"fail_threshold", 3},
          {"recover_threshold", 2}}},
        {"targets", json::array()},
        {"alert",
         {{"desktop_notify", true}, {"sound", true}, {"webhook_url", nullptr}, {"webhook_type", "wecom"}}}};
}

}  // namespace

// One driver session runs every step in order, so each answer depends on the steps before it: the
// query is false before anything is written, and a second enable or a second disable answers ok
// just as the first one did.
TEST(AutostartCommands, EnableQueryDisableThroughTheStandIn) {
    Installed app;
    auto driver = app.start();
    EXPECT_EQ(driver->call("is_autostart_enabled").text, R"({"ok":false})");
    // Removing a value that is not there counts as done.
    EXPECT_EQ(driver->call("disable_autostart").text, R"({"ok":null})");

    EXPECT_EQ(driver->call("enable_autostart").text, R"({"ok":null})");
    // The entry holds the path twice, as the Exec line and as the stored value data, and both are
    // checked.
    const auto entry = read_text(app.sandbox.autostart_entry());
    // The whole path, spaces included, is one quoted argument.
    EXPECT_NE(entry.find("\nExec=\"" + app.exe.string() + "\"\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nX-Reg-Value-Data=\"" + app.exe.string() + "\"\n"), std::string::npos) << entry;
    EXPECT_EQ(driver->call("enable_autostart").text, R"({"ok":null})");
    EXPECT_EQ(driver->call("is_autostart_enabled").text, R"({"ok":true})");

    EXPECT_EQ(driver->call("disable_autostart").text, R"({"ok":null})");
    EXPECT_FALSE(fs::exists(app.sandbox.autostart_entry()));
    EXPECT_EQ(driver->call("is_autostart_enabled").text, R"({"ok":false})");
    EXPECT_EQ(driver->call("disable_autostart").text, R"({"ok":null})");
    EXPECT_EQ(driver->finish(), 0);
}

// Turning auto_start on or off through save_config creates or removes the entry, just as the
// enable and disable commands do.
TEST(AutostartCommands, SaveConfigAppliesTheSettingAndIgnoresItsFailure) {
    Installed app;
    auto driver = app.start();
    EXPECT_EQ(driver->call("save_config", {{"config", config_with_auto_start(true)}}).text, R"({"ok":null})");
    EXPECT_TRUE(fs::exists(app.sandbox.autostart_entry()));
    EXPECT_EQ(driver->call("save_config", {{"config", config_with_auto_start(false)}}).text,
              R"({"ok":null})");
    EXPECT_FALSE(fs::exists(app.sandbox.autostart_entry()));

    // A tool that reports an error and exits with 5. save_config still answers ok, and the new
    // auto_start value is kept both in memory and in the file.
    app.replace_registry_tool("#!/bin/sh\necho 'denied' >&2\nexit 5\n");
    EXPECT_EQ(driver->call("save_config", {{"config", config_with_auto_start(true)}}).text, R"({"ok":null})");
    EXPECT_EQ(driver->call("get_config").value["ok"]["general"]["auto_start"], true);
    EXPECT_EQ(json::parse(read_text(app.sandbox.app_folder() / "config.json"))["general"]["auto_start"],
              true);
    EXPECT_EQ(driver->finish(), 0);
}

TEST(AutostartCommands, FailuresOfTheRegistryToolKeepTheirTexts) {
    // Each case gives the exact reply text expected from enable, disable and query, run in that
    // order against one driver.
    const struct {
        const char* what;
        const char* script;  // null: no registry tool beside the executable
        bool executable;
        const char* enable;
        const char* disable;
        const char* query;
    } cases[] = {
        {"non-UTF-8 standard error", "#!/bin/sh\nprintf '\\377\\376 bad\\n' >&2\nexit 3\n", true,
         "{\"err\":\"写入注册表失败: \xEF\xBF\xBD\xEF\xBF\xBD bad\\n\"}",
         "{\"err\":\"删除注册表失败: \xEF\xBF\xBD\xEF\xBF\xBD bad\\n\"}", R"({"ok":false})"},
        {"value not found", "#!/bin/sh\necho '错误: 系统找不到指定的注册表项或值。' >&2\nexit 1\n", true,
         R"({"err":"写入注册表失败: 错误: 系统找不到指定的注册表项或值。\n"})", R"({"ok":null})",
         R"({"ok":false})"},
        {"success without the value name", "#!/bin/sh\necho 'nothing here'\n", true, R"({"ok":null})",
         R"({"ok":null})", R"({"ok":false})"},
        {"no registry tool", nullptr, true,
         R"j({"err":"启动 reg 命令失败: No such file or directory (os error 2)"})j",
         R"j({"err":"启动 reg 命令失败: No such file or directory (os error 2)"})j", R"({"ok":false})"},
        {"not executable", "#!/bin/sh\nexit 0\n", false,
         R"j({"err":"启动 reg 命令失败: Permission denied (os error 13)"})j",
         R"j({"err":"启动 reg 命令失败: Permission denied (os error 13)"})j", R"({"ok":false})"},
    };
    // Every case builds its own installed folder and its own driver, so nothing carries over
    // between cases. In "value not found", enable fails but disable answers ok, because a missing
    // value counts as already removed. In "success without the value name", the tool exits 0, yet
    // the query is false.
    for (const auto& c : cases) {
        Installed app(false);
        if (c.script != nullptr)
            app.replace_registry_tool(c.script, c.executable);
        // A program named reg on PATH is never the one that runs.
        const fs::path path_folder = app.sandbox.dir.path() / "on-path";
        // A second "reg" sits in a folder put first on PATH. If it ever runs, it creates the
        // marker file.
        fs::create_directories(path_folder);
        const fs::path marker = app.sandbox.dir.path() / "path-reg-ran";
        write_text(path_folder / "reg", "#!/bin/sh\ntouch '" + marker.string() + "'\n");
        ::chmod((path_folder / "reg").c_str(), 0755);
        // If PATH is unset, a fixed pair of system folders follows the test folder.
        const char* path = std::getenv("PATH");
        auto driver = app.start({{"PATH", path_folder.string() + ":" + (path ? path : "/usr/bin:/bin")}});
        EXPECT_EQ(driver->call("enable_autostart").text, c.enable) << c.what;
        EXPECT_EQ(driver->call("disable_autostart").text, c.disable) << c.what;
        EXPECT_EQ(driver->call("is_autostart_enabled").text, c.query) << c.what;
        EXPECT_EQ(driver->finish(), 0);
        // No marker means each call went to the tool beside the executable, even in the cases
        // where that tool is missing or cannot run.
        EXPECT_FALSE(fs::exists(marker)) << c.what;
    }
}

// The folder name contains the byte 0xFF, which is not valid UTF-8. The path therefore cannot be
// turned into text, enable is refused, and no entry is written.
TEST(AutostartCommands, ExecutablePathThatIsNoTextIsRefused) {
    Sandbox sandbox;
    const fs::path folder = sandbox.dir.path() / "bad\xFFname";
    fs::create_directories(folder);
    fs::copy_file(COMMAND_DRIVER, folder / "command_driver");
    fs::copy_file(REG_STANDIN, folder / "reg");
    auto driver = sandbox.start(folder / "command_driver");
    EXPECT_EQ(driver->call("enable_autostart").text, R"({"err":"无法获取可执行文件路径"})");
    EXPECT_FALSE(fs::exists(sandbox.autostart_entry()));
    EXPECT_EQ(driver->finish(), 0);
}
