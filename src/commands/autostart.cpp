/*
 * Adds, removes and reads the per-user logon start value by running the registry tool as a child
 * process with add, delete or query arguments. The outcome is judged from the tool's exit code and
 * its output text. All three functions go through run_registry_tool, which fails with the ENOENT
 * error text when the platform layer names no tool path.
 */
#include "commands/autostart.h"

#include <cerrno>
#include <string>
#include <vector>

#include "platform/app_paths.h"
#include "platform/child_process.h"
#include "platform/os_error.h"
#include "text/utf8.h"

namespace tavrune::commands {

using platform::fail;
using platform::Result;
using platform::Status;

namespace {

constexpr const char* run_key = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const char* value_name = "Tavrune";

Result<platform::ChildOutput> run_registry_tool(const std::vector<std::string>& args) {
    const auto tool = platform::registry_tool_path();
    // No tool path means no child is started, and the caller sees the same failure as a child that
    // could not be run.
    if (!tool) {
        return fail(platform::os_error_text(ENOENT));
    }
    return platform::run_child(*tool, args);
}

bool contains(const std::string& text, std::string_view part) {
    return text.find(part) != std::string::npos;
}

}  // namespace

Status enable_autostart() {
    const auto exe = platform::executable_path();
    // A missing executable path and a path that is not valid UTF-8 give the same message, because
    // the path has to become part of a text argument.
    if (!exe || !text::is_valid_utf8(exe->native())) {
        return fail(std::string("无法获取可执行文件路径"));
    }
    // The quotes keep a path with spaces together as one program path when the value is read back
    // at logon.
    const std::string data = "\"" + exe->native() + "\"";
    // /f replaces an existing value without asking, so enabling twice succeeds.
    auto child = run_registry_tool({"add", run_key, "/v", value_name, "/t", "REG_SZ", "/d", data, "/f"});
    if (!child) {
        return fail("启动 reg 命令失败: " + child.error());
    }
    // The child started but reported failure; its error output is decoded lossily so any bytes
    // still give a message.
    if (child->exit_code != 0) {
        return fail("写入注册表失败: " + text::utf8_lossy(child->err));
    }
    return {};
}

Status disable_autostart() {
    auto child = run_registry_tool({"delete", run_key, "/v", value_name, "/f"});
    if (!child) {
        return fail("启动 reg 命令失败: " + child.error());
    }
    if (child->exit_code == 0) {
        return {};
    }
    // A non-zero exit is a failure only when the error text is not the tool's "not found" wording,
    // so disabling an absent value succeeds.
    const auto err = text::utf8_lossy(child->err);
    // The tool's text for a value that is not there.
    if (contains(err, "系统找不到") || contains(err, "找不到")) {
        return {};
    }
    return fail("删除注册表失败: " + err);
}

bool is_autostart_enabled() {
    auto child = run_registry_tool({"query", run_key, "/v", value_name});
    // A tool that cannot start and a query that exits non-zero both read as "not enabled".
    if (!child || child->exit_code != 0) {
        return false;
    }
    // Even on exit code 0 the answer depends on the value name appearing in the query's output.
    return contains(text::utf8_lossy(child->out), value_name);
}

}  // namespace tavrune::commands
