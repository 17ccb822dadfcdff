#pragma once

// The start-at-logon value "Tavrune" in the per-user Run key, managed through the registry tool
// that the platform layer names (`platform::registry_tool_path`).

#include "platform/result.h"

namespace tavrune::commands {

// Writes the value: the executable's path in double quotes. Fails with
// "无法获取可执行文件路径", "启动 reg 命令失败: {}" or "写入注册表失败: {}".
platform::Status enable_autostart();

// Removes the value; a value that is not there counts as removed. Fails with
// "启动 reg 命令失败: {}" or "删除注册表失败: {}".
platform::Status disable_autostart();

// Whether the value is there; every failure answers false.
bool is_autostart_enabled();

}  // namespace tavrune::commands
