// The stand-in's autostart entries as a desktop session reads them: GIO's own launcher must
// start exactly the program whose path was stored, whatever characters the path holds.

#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <sstream>

#include "reg_standin/desktop_entry.h"
#include "reg_standin/run_key.h"
#include "sandbox.h"
#include "support/wait_for.h"

namespace fs = std::filesystem;
using tavrune::reg_standin::run_reg;
using tavrune::test::read_text;
using tavrune::test::write_text;

namespace {

const std::string run_key = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// Runs the registry tool in-process with an empty input stream. Any question it asks reads no
// answer, which is what cancels the delete without /f in the table test.
tavrune::reg_standin::RegOutcome reg(std::vector<std::string> args) {
    std::istringstream no_answers;
    return run_reg(args, no_answers);
}

class AutostartEntry : public ::testing::Test {
protected:
    // Both variables point into the sandbox, so entries are written there and GIO reads them from
    // there. The last argument 1 overwrites any value already set.
    void SetUp() override {
        ::setenv("XDG_CONFIG_HOME", sandbox.config_home.c_str(), 1);
        ::setenv("HOME", sandbox.home.c_str(), 1);
    }
    tavrune::test::Sandbox sandbox;
};

}  // namespace

TEST_F(AutostartEntry, GioLaunchesTheStoredPathUnchanged) {
    // A path holding '%' is written as the format requires ("%%", see QuotingAndEscapes), but
    // GLib looks the program up before it expands "%%" and so refuses such an entry; it is
    // left out here.
    const char* folders[] = {
        "plain",
        "with spaces",
        "quote\" and 'single'",
        "dollar $HOME and `backquote`",
        "back\\slash \\\\ twice",
        "tab\tand=equals;semicolon&amp",
    };
    // The script reads the marker's path from TAVRUNE_TEST_MARKER. GIO's launch passes that
    // environment variable on to the script.
    const fs::path marker = sandbox.dir.path() / "launched";
    ::setenv("TAVRUNE_TEST_MARKER", marker.c_str(), 1);
    for (const char* name : folders) {
        const fs::path folder = sandbox.dir.path() / name;
        fs::create_directories(folder);
        const fs::path program = folder / "run me";
        // The script writes $0, the path it was started by, with printf '%s'. That adds no
        // newline, so the marker can be compared with the path exactly.
        write_text(program, "#!/bin/sh\nprintf '%s' \"$0\" > \"$TAVRUNE_TEST_MARKER\"\n");
        ::chmod(program.c_str(), 0755);
        // Removed before each launch, so a marker left over from the previous folder cannot
        // satisfy the wait.
        fs::remove(marker);

        // The value data is the path inside double quotes, the same form the driver stores.
        const auto added = reg(
            {"add", run_key, "/v", "Tavrune", "/t", "REG_SZ", "/d", "\"" + program.string() + "\"", "/f"});
        ASSERT_EQ(added.exit_code, 0) << added.err;
        EXPECT_EQ(added.out, "操作成功完成。\n");

        GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(sandbox.autostart_entry().c_str());
        ASSERT_NE(info, nullptr) << name << "\n" << read_text(sandbox.autostart_entry());
        GError* error = nullptr;
        // Launches with no files and no launch context, the way a session starts an autostart
        // entry.
        const gboolean launched = g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error);
        EXPECT_TRUE(launched) << name << ": " << (error ? error->message : "");
        if (error)
            g_error_free(error);
        g_object_unref(info);
        // Waits until the marker is also non-empty: the file can exist before the script has
        // finished writing to it.
        ASSERT_TRUE(tavrune::test::wait_for([&] { return fs::exists(marker) && !read_text(marker).empty(); }))
            << name;
        EXPECT_EQ(read_text(marker), program.string()) << name;

        // The stored value reads back as it was written.
        const auto queried = reg({"query", run_key, "/v", "Tavrune"});
        EXPECT_EQ(queried.exit_code, 0);
        // A query reports the value as its name, type and data separated by four spaces, with the
        // quotes kept.
        EXPECT_NE(queried.out.find("    Tavrune    REG_SZ    \"" + program.string() + "\"\n"),
                  std::string::npos)
            << queried.out;
    }
}

// The cases run in order against one sandbox and share what they store. "add over it" replaces the
// value that "add" wrote, and the final query finds nothing only because "delete" came before it.
TEST_F(AutostartEntry, RegistryToolCallsAndTheirExitCodes) {
    const struct {
        const char* what;
        std::vector<std::string> args;
        int exit_code;
        const char* out;
        const char* err;
    } cases[] = {
        {"query before add",
         {"query", run_key, "/v", "Tavrune"},
         1,
         "",
         "错误: 系统找不到指定的注册表项或值。\n"},
        {"delete before add",
         {"delete", run_key, "/v", "Tavrune", "/f"},
         1,
         "",
         "错误: 系统找不到指定的注册表项或值。\n"},
        {"add",
         {"ADD", "HKEY_CURRENT_USER\\software\\microsoft\\windows\\currentversion\\run", "/v", "Tavrune",
          "/t", "REG_SZ", "/d", "\"/opt/t\"", "/f"},
         0,
         "操作成功完成。\n",
         ""},
        {"add over it",
         {"add", run_key, "/v", "Tavrune", "/d", "\"/opt/u\"", "/f"},
         0,
         "操作成功完成。\n",
         ""},
        {"query",
         {"query", run_key, "/v", "Tavrune"},
         0,
         "\nHKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\n    Tavrune    REG_SZ    "
         "\"/opt/u\"\n\n",
         ""},
        {"another key",
         {"query", "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Run", "/v", "Tavrune"},
         1,
         "",
         "错误: 无效项名。\n键入 \"REG QUERY /?\" 了解用法信息。\n"},
        {"no value name",
         {"delete", run_key, "/f"},
         1,
         "",
         "错误: 无效语法。\n键入 \"REG DELETE /?\" 了解用法信息。\n"},
        {"a name that is no file name",
         {"add", run_key, "/v", "../x", "/d", "y", "/f"},
         1,
         "",
         "错误: 无效语法。\n键入 \"REG ADD /?\" 了解用法信息。\n"},
        {"another value type",
         {"add", run_key, "/v", "X", "/t", "REG_DWORD", "/d", "1", "/f"},
         1,
         "",
         "错误: 无效语法。\n键入 \"REG ADD /?\" 了解用法信息。\n"},
        {"delete without /f asks, and no answer cancels",
         {"delete", run_key, "/v", "Tavrune"},
         1,
         "永久删除注册表值 Tavrune 吗(Yes/No)? ",
         "操作已被用户取消。\n"},
        {"delete", {"delete", run_key, "/v", "Tavrune", "/f"}, 0, "操作成功完成。\n", ""},
        {"query after delete",
         {"query", run_key, "/v", "Tavrune"},
         1,
         "",
         "错误: 系统找不到指定的注册表项或值。\n"},
    };
    // The exit code, the standard output and the standard error must all match exactly.
    for (const auto& c : cases) {
        const auto outcome = reg(c.args);
        EXPECT_EQ(outcome.exit_code, c.exit_code) << c.what;
        EXPECT_EQ(outcome.out, c.out) << c.what;
        EXPECT_EQ(outcome.err, c.err) << c.what;
    }
    // Checks that the refused name "../x" left no x.desktop file directly under the config home.
    EXPECT_FALSE(fs::exists(sandbox.config_home / "x.desktop"));
}

// Applies both layers to each path: first the quoting for an Exec argument, then the escaping for
// a string value. For example, /a"b becomes "/a\"b" after quoting, and its backslash is doubled by
// the escaping. A '%' becomes "%%", and a newline ends up as \n.
TEST(DesktopEntryText, QuotingAndEscapes) {
    using tavrune::reg_standin::escape_string_value;
    using tavrune::reg_standin::exec_quote_argument;
    using tavrune::reg_standin::unescape_string_value;
    const struct {
        const char* argument;
        const char* exec;  // as it stands in the file
    } cases[] = {
        {"/usr/bin/t", R"("/usr/bin/t")"}, {"/a b/t", R"("/a b/t")"}, {"/a\"b", R"("/a\\"b")"},
        {"/a$b`c", R"("/a\\$b\\`c")"},     {"/a\\b", R"("/a\\\\b")"}, {"/100%", R"("/100%%")"},
        {"/a\nb", R"("/a\nb")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(escape_string_value(exec_quote_argument(c.argument)), c.exec) << c.argument;
    }
    // Round trip through escaping and back: leading and trailing spaces, a tab, CR and LF,
    // backslashes, and a literal "\s" must all come back unchanged.
    for (const char* value : {"", " lead", "trail ", "a\\b\tc\r\nd", "\\s stays"}) {
        EXPECT_EQ(unescape_string_value(escape_string_value(value)), value) << value;
    }
}
