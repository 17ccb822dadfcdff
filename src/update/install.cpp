#include "update/install.h"

#include <unistd.h>

#include <optional>

#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/staged_file.h"

namespace tavrune::update {

namespace {

constexpr unsigned program_mode = 0755;

}  // namespace

platform::Status install_package(const PackageFiles& files, const std::filesystem::path& program) {
    const auto reg_tool = program.parent_path() / std::string(package_reg_tool_name);
    const auto folder_failure = [&](const std::string& reason) {
        return platform::fail("cannot write the update into the folder " + program.parent_path().string() +
                              ": " + reason);
    };
    // What an earlier installation left when it was ended before it was done.
    platform::StagedFile::remove_leftovers(reg_tool);
    platform::StagedFile::remove_leftovers(program);

    auto staged_reg_tool = platform::StagedFile::create(reg_tool, files.reg_tool, program_mode);
    if (!staged_reg_tool) {
        return folder_failure(staged_reg_tool.error());
    }
    auto staged_program = platform::StagedFile::create(program, files.program, program_mode);
    if (!staged_program) {
        return folder_failure(staged_program.error());
    }
    // A copy of the old stand-in, put back when the program cannot be replaced after it, so that
    // a failed installation leaves the old pair.
    std::optional<platform::StagedFile> old_reg_tool;
    if (platform::entry_exists(reg_tool)) {
        const auto old_contents = platform::read_whole_file(reg_tool);
        if (!old_contents) {
            return platform::fail("cannot keep a copy of " + reg_tool.string() + ": " + old_contents.error());
        }
        auto copy = platform::StagedFile::create(reg_tool, *old_contents, program_mode);
        if (!copy) {
            return folder_failure(copy.error());
        }
        old_reg_tool = std::move(*copy);
    }

    // A process ended between the two renames leaves the new stand-in beside the old program. That
    // pair works: the stand-in speaks the registry tool's command line, which no version changes,
    // and the next installation writes both again.
    if (auto replaced = staged_reg_tool->commit(); !replaced) {
        return platform::fail("replacing " + reg_tool.string() + " failed: " + replaced.error());
    }
    if (auto replaced = staged_program->commit(); !replaced) {
        std::string failure = "replacing " + program.string() + " failed: " + replaced.error();
        if (old_reg_tool) {
            if (auto restored = old_reg_tool->commit(); !restored) {
                failure += "; putting the old " + reg_tool.string() + " back failed: " + restored.error();
            }
        } else if (::unlink(reg_tool.c_str()) != 0) {
            failure +=
                "; removing the new " + reg_tool.string() + " failed: " + platform::last_os_error_text();
        }
        return platform::fail(failure);
    }
    return {};
}

}  // namespace tavrune::update
