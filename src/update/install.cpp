#include "update/install.h"

#include <unistd.h>

#include <optional>

#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/staged_file.h"

namespace tavrune::update {

namespace {

constexpr unsigned program_mode = 0755;

// Writes each file of the package into its new file beside the one it replaces.
class StagingFiles : public PackageFileSink {
public:
    StagingFiles(const std::filesystem::path& program, const std::filesystem::path& reg_tool)
        : m_program(program), m_reg_tool(reg_tool) {}

    platform::Status begin_file(std::string_view name) override {
        const bool is_program = name == package_program_name;
        auto staged = platform::StagedFile::begin(is_program ? m_program : m_reg_tool, program_mode);
        if (!staged) {
            return platform::fail(folder_failure_text(m_program.parent_path(), staged.error()));
        }
        auto& slot = is_program ? staged_program : staged_reg_tool;
        slot = std::move(*staged);
        m_current = &*slot;
        return {};
    }
    platform::Status file_data(std::string_view bytes) override {
        if (auto written = m_current->append(bytes); !written) {
            return platform::fail(folder_failure_text(m_program.parent_path(), written.error()));
        }
        return {};
    }

    std::optional<platform::StagedFile> staged_program;
    std::optional<platform::StagedFile> staged_reg_tool;

private:
    const std::filesystem::path& m_program;
    const std::filesystem::path& m_reg_tool;
    platform::StagedFile* m_current = nullptr;
};

}  // namespace

std::string folder_failure_text(const std::filesystem::path& folder, std::string_view reason) {
    return "cannot write the update into the folder " + folder.string() + ": " + std::string(reason);
}

platform::Status install_package(std::string_view archive, std::uint64_t max_file_bytes,
                                 const std::filesystem::path& program) {
    const auto reg_tool = program.parent_path() / std::string(package_reg_tool_name);
    const auto folder_failure = [&](const std::string& reason) {
        return platform::fail(folder_failure_text(program.parent_path(), reason));
    };
    // What an earlier installation left when it was ended before it was done.
    platform::StagedFile::remove_leftovers(reg_tool);
    platform::StagedFile::remove_leftovers(program);

    // On every failure the new files go with `staged`.
    StagingFiles staged(program, reg_tool);
    if (auto read = read_package(archive, max_file_bytes, staged); !read) {
        return read;
    }
    auto& staged_reg_tool = staged.staged_reg_tool;
    auto& staged_program = staged.staged_program;
    for (auto* file : {&*staged_reg_tool, &*staged_program}) {
        if (auto finished = file->finish(); !finished) {
            return folder_failure(finished.error());
        }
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
