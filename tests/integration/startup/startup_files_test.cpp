/*
 * Tests the data-folder lookup and the start-up trace through the helper program. Each test runs a
 * fresh copy of the helper inside its own temporary folder, so the test decides what lies beside
 * the executable. CopiedHelper owns that folder and the copy; run puts the copy's path before the
 * arguments and returns what the program printed, and read_file reads back the trace file.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/run_process.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using tavrune::test::run_process;
using tavrune::test::TempDir;

namespace {

// A copy of the helper program in its own folder.
struct CopiedHelper {
    TempDir dir;
    fs::path exe = dir.path() / "startup_files_helper";
    // dir is declared before exe, so the folder already exists when exe is built from its path and
    // the copy is made.
    CopiedHelper() { fs::copy_file(STARTUP_FILES_HELPER, exe); }
    std::string run(std::vector<std::string> args) {
        args.insert(args.begin(), exe.string());
        return run_process(args).out;
    }
};

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

TEST(DataDir, AbsentWithoutPortableFolder) {
    CopiedHelper helper;
    EXPECT_EQ(helper.run({"data_dir"}), "none");
}

TEST(DataDir, AnyEntryNamedTavruneDataCounts) {
    for (bool plain_file : {false, true}) {
        CopiedHelper helper;
        const auto portable = helper.dir.path() / "tavrune-data";
        if (plain_file) {
            std::ofstream(portable) << "x";
        } else {
            fs::create_directory(portable);
        }
        EXPECT_EQ(helper.run({"data_dir"}), portable.string()) << (plain_file ? "plain file" : "folder");
    }
}

TEST(DebugLog, AppendsOneLinePerCallAndNeverTruncates) {
    CopiedHelper helper;
    helper.run({"log", "run: start"});
    helper.run({"log", "setup: 完成 \"ok\""});
    helper.run({"log", ""});
    EXPECT_EQ(read_file(helper.dir.path() / "tavrune-debug.log"), "run: start\nsetup: 完成 \"ok\"\n\n");
}

TEST(DebugLog, UnwritableFolderIsIgnored) {
    CopiedHelper helper;
    // A folder in place of the file makes every open fail, even for root.
    fs::create_directory(helper.dir.path() / "tavrune-debug.log");
    // run_process is called directly because only the exit code shows that the failed open was
    // swallowed.
    EXPECT_EQ(run_process({helper.exe.string(), "log", "x"}).exit_code, 0);
}
