// Reading update packages made at test time by the tar tool.

#include <gtest/gtest.h>

#include <fstream>

#include "support/run_process.h"
#include "support/temp_dir.h"
#include "update/package.h"

namespace tavrune::update {
namespace {

// The two files of a package as read, each as raw bytes.
struct PackageFiles {
    std::string program;   // the bytes of "tavrune"
    std::string reg_tool;  // the bytes of "reg"
};

// Keeps the files that `read_package` reads in memory.
class CollectingFiles : public PackageFileSink {
public:
    platform::Status begin_file(std::string_view name) override {
        // Any name other than package_program_name is collected as the reg tool; this sink tells
        // no third name apart.
        m_current = name == package_program_name ? &m_files.program : &m_files.reg_tool;
        return {};
    }
    platform::Status file_data(std::string_view bytes) override {
        // Appends to whichever file began last, so begin_file must have come first.
        m_current->append(bytes);
        return {};
    }
    // Moves the files out; call it once, after reading ends.
    PackageFiles take() { return std::move(m_files); }

private:
    PackageFiles m_files;
    std::string* m_current = nullptr;
};

// Passes read_package's error through unchanged, so tests compare its exact text.
platform::Result<PackageFiles> unpack_package(std::string_view archive, std::uint64_t max_file_bytes) {
    CollectingFiles files;
    if (auto read = read_package(archive, max_file_bytes, files); !read) {
        return platform::fail(read.error());
    }
    return files.take();
}

class UpdatePackage : public ::testing::Test {
protected:
    void write(const std::string& name, const std::string& bytes) {
        // Parent folders are made so that names such as "sub/tavrune" can be written.
        std::filesystem::create_directories((m_dir.path() / "in" / name).parent_path());
        std::ofstream(m_dir.path() / "in" / name, std::ios::binary) << bytes;
    }

    // The archive of `names` inside "in", made by `tar` with `options`.
    std::string archive(const std::vector<std::string>& names,
                        const std::vector<std::string>& options = {"-z"}) {
        // Every call writes the same archive path, replacing the previous archive.
        const auto out = m_dir.path() / "package.tar.gz";
        // -C makes the entry names relative to "in"; the options (gzip by default) go before the
        // names.
        std::vector<std::string> argv = {"tar",        "-c", "-f",
                                         out.string(), "-C", (m_dir.path() / "in").string()};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.insert(argv.end(), names.begin(), names.end());
        const auto made = test::run_process(argv);
        // EXPECT rather than ASSERT because the function returns a value; whatever file is at
        // `out` is still read and returned.
        EXPECT_EQ(made.exit_code, 0) << made.err;
        std::ifstream in(out, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    test::TempDir m_dir;
};

TEST_F(UpdatePackage, ReadsBothFilesWithOrWithoutAFolderPrefix) {
    // The explicit length 18 keeps the zero byte; with 200000 more bytes the program stays under
    // the 1 << 20 = 1048576-byte limit used below.
    const std::string program = std::string(
                                    "\x7f"
                                    "ELF program\0bytes",
                                    18) +
                                std::string(200000, 'p');
    write("tavrune", program);
    write("reg", "reg tool");
    // Archiving "." gives entries such as "./tavrune", which must read the same as the bare names.
    for (const auto& names : {std::vector<std::string>{"tavrune", "reg"}, std::vector<std::string>{"."}}) {
        const auto files = unpack_package(archive(names), 1 << 20);
        ASSERT_TRUE(files) << files.error();
        EXPECT_EQ(files->program, program);
        EXPECT_EQ(files->reg_tool, "reg tool");
    }
}

TEST_F(UpdatePackage, RefusesWhatIsNotExactlyTheTwoFiles) {
    write("tavrune", "program");
    write("reg", "reg tool");
    write("notes.txt", "extra");
    write("sub/tavrune", "nested");
    // A relative link to "tavrune", used by the link case below.
    std::filesystem::create_symlink("tavrune", m_dir.path() / "in" / "link");
    const struct {
        const char* name;
        std::function<std::string()> bytes;
        std::uint64_t limit;
        std::string error;
    } cases[] = {
        {"no reg", [&] { return archive({"tavrune"}); }, 1024, "the update package lacks \"reg\""},
        {"no program", [&] { return archive({"reg"}); }, 1024, "the update package lacks \"tavrune\""},
        {"an extra file",
         [&] {
             return archive({"tavrune", "reg", "notes.txt"});
         },
         1024, "the update package holds an unexpected entry \"notes.txt\""},
        {"a nested program",
         [&] {
             return archive({"reg", "sub/tavrune"});
         },
         1024, "the update package holds an unexpected entry \"sub/tavrune\""},
        {"the program twice",
         [&] {
             return archive({"tavrune", "reg", "tavrune"});
         },
         1024, "the update package holds \"tavrune\" twice"},
        {"the program a link",
         [&] {
             // The real program moves aside and the link takes its name, so the archive holds
             // "tavrune" as a link; both renames are undone so later cases see the real file.
             std::filesystem::rename(m_dir.path() / "in" / "tavrune", m_dir.path() / "in" / "real");
             std::filesystem::rename(m_dir.path() / "in" / "link", m_dir.path() / "in" / "tavrune");
             auto bytes = archive({"tavrune", "reg"});
             std::filesystem::rename(m_dir.path() / "in" / "tavrune", m_dir.path() / "in" / "link");
             std::filesystem::rename(m_dir.path() / "in" / "real", m_dir.path() / "in" / "tavrune");
             return bytes;
         },
         1024, "the update package holds \"tavrune\" as something other than a file"},
        {"a file above the limit",
         [&] {
             // With a limit of 4 both "program" (7 bytes) and "reg tool" (8 bytes) are over it.
             return archive({"tavrune", "reg"});
         },
         4, "the file \"tavrune\" of the update package is larger than 4 bytes"},
        {"not compressed",
         [&] {
             // Empty options drop -z, giving an uncompressed tar.
             return archive({"tavrune", "reg"}, {});
         },
         1024, "the update package is not gzip-compressed"},
        {"not an archive", [] { return std::string("plain text, no archive"); }, 1024, ""},
        {"cut short",
         [&] {
             // Half of a gzip archive, cut mid-stream.
             auto bytes = archive({"tavrune", "reg"});
             return bytes.substr(0, bytes.size() / 2);
         },
         1024, ""},
    };
    // Each case's bytes are built only here, in order, so the renames of the link case happen
    // between the other cases' archives.
    for (const auto& c : cases) {
        const auto files = unpack_package(c.bytes(), c.limit);
        ASSERT_FALSE(files) << c.name;
        // An empty expected error means only the prefix is fixed by the test; the text after it is
        // not.
        if (c.error.empty()) {
            EXPECT_TRUE(files.error().starts_with("the update package is not a readable tar.gz archive: "))
                << c.name << ": " << files.error();
        } else {
            EXPECT_EQ(files.error(), c.error) << c.name;
        }
    }
}

}  // namespace
}  // namespace tavrune::update
