#include "update/install.h"

#include "platform/staged_file.h"

namespace tavrune::update {

namespace {

constexpr unsigned program_mode = 0755;

}  // namespace

Status install_package(const PackageFiles& files, const std::filesystem::path& program) {
    const auto reg_tool = program.parent_path() / std::string(package_reg_tool_name);
    const auto folder_failure = [&](const std::string& reason) {
        return fail("cannot write the update into the folder " + program.parent_path().string() + ": " +
                    reason);
    };
    auto staged_reg_tool = platform::StagedFile::create(reg_tool, files.reg_tool, program_mode);
    if (!staged_reg_tool) {
        return folder_failure(staged_reg_tool.error());
    }
    auto staged_program = platform::StagedFile::create(program, files.program, program_mode);
    if (!staged_program) {
        return folder_failure(staged_program.error());
    }
    if (auto replaced = staged_reg_tool->commit(); !replaced) {
        return fail("replacing " + reg_tool.string() + " failed: " + replaced.error());
    }
    if (auto replaced = staged_program->commit(); !replaced) {
        return fail("replacing " + program.string() + " failed: " + replaced.error());
    }
    return {};
}

}  // namespace tavrune::update
