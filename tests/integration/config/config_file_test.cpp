/*
 * Checks how the configuration file is loaded and saved, partly in this process against paths in
 * temporary folders and partly through a copy of the helper program. The copy is needed where the
 * outcome depends on the folder beside the executable, on another user, on a file-size limit or
 * signal, or on a small file system in its own mount namespace. The cases require that a file that
 * cannot be read yields the defaults and stays untouched, and that a save writes the pretty text
 * exactly, keeps permission bits and follows symbolic links. They also require that a failed save
 * reports the OS error text and leaves the old file and its folder as they were.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

#include "config/config_file.h"
#include "records/config_json.h"
#include "support/run_process.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"

namespace fs = std::filesystem;
using namespace tavrune::config;
using namespace tavrune::records;
using tavrune::test::as_nobody;
using tavrune::test::run_process;
using tavrune::test::TempDir;

namespace {

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Names are sorted so comparisons do not depend on the order in which the directory lists them.
std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A configuration unlike the defaults, with several targets so its text is a few hundred bytes.
AppConfig custom_config() {
    AppConfig config = default_config();
    config.general.theme = "light";
    config.general.fail_threshold = 7;
    for (int i = 0; i < 4; ++i) {
        config.targets.push_back({.id = "id-" + std::to_string(i),
                                  .address = "127.0.0." + std::to_string(i + 1),
                                  .probe_type = "tcp",
                                  .port = static_cast<std::uint16_t>(8000 + i),
                                  .url = std::nullopt,
                                  .interval_secs = 5,
                                  .enabled = true,
                                  .group = "lab"});
    }
    return config;
}

}  // namespace

TEST(ConfigFileLoad, UnreadableFilesGiveDefaultsAndStayUntouched) {
    const std::string good = app_config_to_pretty_json(custom_config());
    std::string not_utf8 = good;
    // Replaces the first "light", the theme value, with the same length of text holding one byte
    // that is not valid UTF-8; everything else stays valid JSON.
    not_utf8.replace(not_utf8.find("light"), 5,
                     "l\xFF"
                     "ght");
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"byte-order mark", "\xEF\xBB\xBF" + good},
        {"empty", ""},
        {"only braces", "{}"},
        {"text after the brace", good + "\n}"},
        {"NUL and rubbish after the brace", good + std::string(1, '\0') + "rubbish"},
        {"not UTF-8", not_utf8},
        {"truncated", good.substr(0, good.size() / 2)},
    };
    // Each case gets a fresh folder, and the file must come back byte for byte, so loading never
    // rewrites or repairs a file it rejects.
    for (const auto& c : cases) {
        TempDir dir;
        const auto path = dir.path() / "config.json";
        write_file(path, c.bytes);
        EXPECT_EQ(load_config_file(path), default_config()) << c.name;
        EXPECT_EQ(read_file(path), c.bytes) << c.name;
    }
    TempDir dir;
    EXPECT_EQ(load_config_file(dir.path() / "config.json"), default_config()) << "missing";
    // Loading a missing file creates nothing in its folder.
    EXPECT_TRUE(entries(dir.path()).empty());
    fs::create_directory(dir.path() / "config.json");
    EXPECT_EQ(load_config_file(dir.path() / "config.json"), default_config()) << "a folder";
}

// Each section is a positional array here: general settings, then a list of targets, then alert
// settings. The file is saved back in object form.
TEST(ConfigFileLoad, ArrayFormLoadsAndSavesAsObjectForm) {
    TempDir dir;
    const auto path = dir.path() / "config.json";
    write_file(path, R"([["light","en",true,9,4,1],[["t","127.0.0.1","icmp",null,null,3,true,null]],)"
                     R"([false,true,"https://hook.test/","custom"]])");
    const auto config = load_config_file(path);
    EXPECT_EQ(config.general.theme, "light");
    ASSERT_EQ(config.targets.size(), 1u);
    EXPECT_EQ(config.alert.webhook_url, "https://hook.test/");
    ASSERT_TRUE(save_config_file(path, config));
    EXPECT_EQ(read_file(path), app_config_to_pretty_json(config));
    EXPECT_EQ(load_config_file(path), config);
}

TEST(ConfigFileSave, ExtraKeysAreGoneAfterSave) {
    TempDir dir;
    const auto path = dir.path() / "config.json";
    std::string text = app_config_to_pretty_json(custom_config());
    // Inserting at index 1 puts the unknown key just after the opening brace; the second insert
    // puts one inside the general section.
    text.insert(1, R"("by_hand":{"kept":false},)");
    text.insert(text.find("\"theme\""), R"("note":"x",)");
    write_file(path, text);
    const auto config = load_config_file(path);
    EXPECT_EQ(config, custom_config());
    ASSERT_TRUE(save_config_file(path, config));
    EXPECT_EQ(read_file(path), app_config_to_pretty_json(custom_config()));
}

TEST(ConfigFileSave, CreatesFoldersAndWritesThePrettyTextExactly) {
    TempDir dir;
    const auto path = dir.path() / "a" / "b" / "config.json";
    ASSERT_TRUE(save_config_file(path, default_config()));
    const auto text = read_file(path);
    EXPECT_EQ(text, app_config_to_pretty_json(default_config()));
    // The file ends at the closing brace, with no trailing newline.
    EXPECT_EQ(text.back(), '}');
    // A second save replaces the file whole and leaves nothing else beside it.
    ASSERT_TRUE(save_config_file(path, custom_config()));
    EXPECT_EQ(load_config_file(path), custom_config());
    // No temporary or backup file is left beside the config after a replace.
    EXPECT_EQ(entries(path.parent_path()), std::vector<std::string>{"config.json"});
}

TEST(ConfigFileSave, FolderInPlaceOfTheFile) {
    TempDir dir;
    const auto path = dir.path() / "config.json";
    fs::create_directory(path);
    const auto saved = save_config_file(path, default_config());
    ASSERT_FALSE(saved);
    // Error 21 is EISDIR; the message keeps the OS text with its number, and the folder is left in
    // place.
    EXPECT_EQ(saved.error(), "Is a directory (os error 21)");
    EXPECT_TRUE(fs::is_directory(path));
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"config.json"});
}

TEST(ConfigFileSave, KeepsPermissionBits) {
    TempDir dir;
    const auto path = dir.path() / "config.json";
    write_file(path, "old");
    ::chmod(path.c_str(), 0640);
    ASSERT_TRUE(save_config_file(path, default_config()));
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask 07777 also covers the setuid, setgid and sticky bits, so the whole mode must be
    // exactly 0640.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST(ConfigFileSave, WritesThroughSymbolicLinksToTheFileTheyName) {
    const struct {
        const char* name;
        std::vector<std::pair<const char*, const char*>> links;  // link name in "a", what it names
        bool file_exists;
    } cases[] = {
        {"absolute link to a file", {{"config.json", "{b}/real.json"}}, true},
        {"relative link to a file not yet there", {{"config.json", "../b/real.json"}}, false},
        {"chain of links", {{"config.json", "step.json"}, {"step.json", "{b}/real.json"}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto a = dir.path() / "a";
        const auto b = dir.path() / "b";
        fs::create_directory(a);
        fs::create_directory(b);
        if (c.file_exists) {
            write_file(b / "real.json", "old");
        }
        std::vector<std::string> link_names;
        for (const auto& [name, names] : c.links) {
            std::string to = names;
            if (to.starts_with("{b}")) {
                // "{b}" stands for the absolute path of folder b, so the absolute-link cases do
                // not depend on where the temporary folder lives.
                to = b.string() + to.substr(3);
            }
            fs::create_symlink(to, a / name);
            link_names.push_back(name);
        }
        std::sort(link_names.begin(), link_names.end());
        // The real file is written at the end of the link chain, even when it does not exist yet,
        // while the links in "a" stay links and nothing new appears in either folder.
        ASSERT_TRUE(save_config_file(a / "config.json", custom_config()));
        EXPECT_EQ(read_file(b / "real.json"), app_config_to_pretty_json(custom_config()));
        EXPECT_EQ(entries(b), std::vector<std::string>{"real.json"});
        EXPECT_EQ(entries(a), link_names);
        EXPECT_TRUE(fs::is_symlink(a / "config.json"));
    }

    TempDir dir;
    const auto loop = dir.path() / "config.json";
    fs::create_symlink("other.json", loop);
    fs::create_symlink("config.json", dir.path() / "other.json");
    // Two links that name each other make the save fail with ELOOP (40) without creating any file.
    const auto saved = save_config_file(loop, custom_config());
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "Too many levels of symbolic links (os error 40)");
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"config.json", "other.json"}));
    EXPECT_TRUE(fs::is_symlink(loop));
}

namespace {

// A copy of the helper program in its own folder, with its own per-user data folder.
struct CopiedHelper {
    TempDir dir;
    // The copy lives in this temporary folder, so the portable folder beside the executable is the
    // test's own. data_home is never created here, which lets tests check that a save did not
    // touch it.
    fs::path exe = dir.path() / "config_file_helper";
    fs::path data_home = dir.path() / "xdg";
    fs::path portable = dir.path() / "tavrune-data";
    fs::path per_user = data_home / "com.vexlo.tavrune";

    CopiedHelper() { fs::copy_file(CONFIG_FILE_HELPER, exe); }

    std::string run(std::vector<std::string> args, const std::string& input = {}) {
        args.insert(args.begin(), exe.string());
        return run_process(args, input, {{"XDG_DATA_HOME", data_home.string()}}).out;
    }
    // As the user nobody, who may enter the helper's folder but write nothing there.
    std::string run_as_nobody(std::vector<std::string> args, const std::string& input = {}) {
        // The folder becomes 0755, so nobody can enter it and run the copy but cannot create files
        // in it.
        fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
        args.insert(args.begin(), exe.string());
        return run_process(as_nobody(args), input, {{"XDG_DATA_HOME", data_home.string()}}).out;
    }
    std::string save(const AppConfig& config) { return run({"save"}, app_config_to_json(config)); }
    std::string load() { return run({"load"}); }
};

}  // namespace

TEST(ConfigFilePath, PortableFolderElsePerUserFolder) {
    CopiedHelper helper;
    // Without the portable folder, the per-user folder under XDG_DATA_HOME is chosen; once the
    // portable folder exists it takes over.
    EXPECT_EQ(helper.run({"path"}), (helper.per_user / "config.json").string());
    fs::create_directory(helper.portable);
    EXPECT_EQ(helper.run({"path"}), (helper.portable / "config.json").string());
}

TEST(ConfigFilePath, FirstSaveCreatesThePerUserFolder) {
    CopiedHelper helper;
    EXPECT_EQ(helper.load(), app_config_to_json(default_config()));
    // Loading alone does not create the per-user folder; only the save below does.
    EXPECT_FALSE(fs::exists(helper.data_home));
    EXPECT_EQ(helper.save(custom_config()), "ok");
    EXPECT_EQ(read_file(helper.per_user / "config.json"), app_config_to_pretty_json(custom_config()));
    EXPECT_EQ(helper.load(), app_config_to_json(custom_config()));
}

TEST(ConfigFilePath, PortableFolderIsReadAndWritten) {
    CopiedHelper helper;
    fs::create_directory(helper.portable);
    EXPECT_EQ(helper.save(custom_config()), "ok");
    EXPECT_EQ(entries(helper.portable), std::vector<std::string>{"config.json"});
    EXPECT_FALSE(fs::exists(helper.data_home));
    EXPECT_EQ(helper.load(), app_config_to_json(custom_config()));
}

// A plain file in place of the portable folder makes every save fail with EEXIST (17). The save
// does not fall back to the per-user folder, and the file is left untouched.
TEST(ConfigFilePath, PlainFileNamedTavruneDataFailsEverySave) {
    CopiedHelper helper;
    write_file(helper.portable, "not a folder");
    EXPECT_EQ(helper.load(), app_config_to_json(default_config()));
    EXPECT_EQ(helper.save(default_config()), "File exists (os error 17)");
    EXPECT_EQ(helper.save(custom_config()), "File exists (os error 17)");
    EXPECT_EQ(read_file(helper.portable), "not a folder");
    EXPECT_FALSE(fs::exists(helper.data_home));
}

TEST(ConfigFileSave, FailedWriteKeepsTheOldFile) {
    CopiedHelper helper;
    fs::create_directory(helper.portable);
    const auto path = helper.portable / "config.json";
    const std::string old_text = app_config_to_pretty_json(default_config());
    write_file(path, old_text);
    // A file-size limit makes the write of the longer text fail, root or not.
    ASSERT_GT(app_config_to_pretty_json(custom_config()).size(), 1000u);
    EXPECT_EQ(helper.run({"save", "1000"}, app_config_to_json(custom_config())),
              "File too large (os error 27)");
    EXPECT_EQ(read_file(path), old_text);
    // The failed save left no temporary file in the folder.
    EXPECT_EQ(entries(helper.portable), std::vector<std::string>{"config.json"});
}

TEST(ConfigFileSave, FullDiskKeepsTheOldFile) {
    // unshare --mount needs privileges; without them the test is skipped instead of failing.
    if (run_process({"unshare", "--mount", "true"}).exit_code != 0) {
        GTEST_SKIP() << "needs a private mount namespace (root): unshare --mount failed";
    }
    CopiedHelper helper;
    fs::create_directory(helper.portable);
    const std::string old_text = app_config_to_pretty_json(default_config());
    write_file(helper.dir.path() / "old.json", old_text);
    // The small file system lives in a mount namespace of its own and vanishes with it.
    const std::string portable = helper.portable.string();
    // The script mounts a 64 KiB tmpfs on the portable folder, copies in the old file and fills
    // the free space with dd. "|| true" is needed because dd fails once the disk is full and set
    // -e would stop there. It then runs the save and prints its answer, the file, and the folder
    // listing.
    const std::string script = "set -e; mount -t tmpfs -o size=64k tmpfs '" + portable + "'; cp '" +
                               (helper.dir.path() / "old.json").string() + "' '" + portable +
                               "/config.json'; " + "dd if=/dev/zero of='" + portable +
                               "/filler' bs=4096 2>/dev/null || true; " + "'" + helper.exe.string() +
                               "' save; echo; cat '" + portable + "/config.json'; echo; ls -A '" + portable +
                               "'";
    const auto output =
        run_process({"unshare", "--mount", "sh", "-c", script}, app_config_to_json(custom_config()),
                    {{"XDG_DATA_HOME", helper.data_home.string()}});
    // With set -e, a failed mount stops the script before anything is printed, so empty output
    // with a mount message in stderr means the environment cannot mount.
    if (output.out.empty() && output.err.find("mount") != std::string::npos) {
        GTEST_SKIP() << "cannot mount a tmpfs here: " << output.err;
    }
    // The expected output holds ENOSPC (28), then the unchanged old text, then a listing with only
    // the config file and the filler, so no temporary file is left.
    EXPECT_EQ(output.out, "No space left on device (os error 28)\n" + old_text + "\nconfig.json\nfiller\n")
        << output.err;
}

TEST(ConfigFileSave, FolderThatCannotBeCreatedReportsTheFailingCall) {
    TAVRUNE_REQUIRE_NOBODY();
    const struct {
        const char* name;
        // An empty name makes data_home the locked folder itself, so creating the application's
        // folder fails; "missing" also needs an ancestor to be created first.
        const char* below_locked;  // XDG_DATA_HOME inside a folder nobody may not write
    } cases[] = {
        {"the application's folder", ""},
        {"a missing ancestor too", "missing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CopiedHelper helper;
        const auto locked = helper.dir.path() / "locked";
        fs::create_directory(locked);
        fs::permissions(locked, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
        helper.data_home = locked / c.below_locked;
        EXPECT_EQ(helper.run_as_nobody({"save"}, app_config_to_json(default_config())),
                  "Permission denied (os error 13)");
        // Whichever creation step failed first, nothing was made inside the locked folder.
        EXPECT_TRUE(entries(locked).empty());
    }
}

TEST(ConfigFileSave, NextSaveRemovesWhatAnInterruptedSaveLeft) {
    CopiedHelper helper;
    fs::create_directory(helper.portable);
    const auto path = helper.portable / "config.json";
    write_file(path, app_config_to_pretty_json(default_config()));
    // The names resemble the temporary file's pattern without being this save's own; the next save
    // must leave all of them.
    const std::vector<std::string> others = {".config.json.notes", ".config.json.short.tmp",
                                             ".other.json.abcd1234.tmp", "config.json.bak"};
    for (const auto& name : others) {
        write_file(helper.portable / name, "kept");
    }
    // Ended by the file-size signal while writing its temporary file, twice: each leaves its own
    // and removes the one before.
    std::vector<std::string> left_before;
    for (int i = 0; i < 2; ++i) {
        const auto killed =
            run_process({helper.exe.string(), "save", "1000", "die"}, app_config_to_json(custom_config()),
                        {{"XDG_DATA_HOME", helper.data_home.string()}});
        // The test expects -1 for the run ended by SIGXFSZ, where "die" has also disabled core
        // files.
        EXPECT_EQ(killed.exit_code, -1) << killed.out;
        const auto now = entries(helper.portable);
        // After each killed save there are the stray files, the config and exactly one temporary
        // file. Differing from the previous listing shows that the earlier temporary file is gone
        // and a new one has a different name.
        ASSERT_EQ(now.size(), others.size() + 2) << "one temporary file beside the old one";
        EXPECT_NE(now, left_before);
        left_before = now;
    }
    EXPECT_EQ(read_file(path), app_config_to_pretty_json(default_config()));

    EXPECT_EQ(helper.save(custom_config()), "ok");
    auto wanted = others;
    wanted.push_back("config.json");
    std::sort(wanted.begin(), wanted.end());
    // A successful save removes the leftover temporary file but keeps the stray files.
    EXPECT_EQ(entries(helper.portable), wanted);
    EXPECT_EQ(read_file(path), app_config_to_pretty_json(custom_config()));
}

// The folder's mode limits creating a file and the file's mode limits writing it. A read-only
// folder with a writable file must still be saved, by writing into the existing file in place; a
// read-only file in a writable folder must still be refused.
TEST(ConfigFileSave, UnwritableFolderWithAWritableFileWritesInPlace) {
    TAVRUNE_REQUIRE_NOBODY();
    const struct {
        const char* name;
        fs::perms folder;
        std::optional<fs::perms> file;  // none: no file yet
        const char* answer;
    } cases[] = {
        {"read-only folder, writable file", fs::perms(0555), fs::perms(0666), "ok"},
        {"read-only folder, no file", fs::perms(0555), std::nullopt, "Permission denied (os error 13)"},
        {"writable folder, read-only file", fs::perms(0777), fs::perms(0444),
         "Permission denied (os error 13)"},
    };
    const std::string old_text = app_config_to_pretty_json(default_config());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CopiedHelper helper;
        fs::create_directory(helper.portable);
        const auto path = helper.portable / "config.json";
        if (c.file) {
            write_file(path, old_text);
            fs::permissions(path, *c.file);
        }
        fs::permissions(helper.portable, c.folder);
        EXPECT_EQ(helper.run_as_nobody({"save"}, app_config_to_json(custom_config())), c.answer);
        const bool saved = std::string(c.answer) == "ok";
        // In every case the listing stays as before, so no temporary file is left and none is
        // created by a refused save.
        EXPECT_EQ(entries(helper.portable),
                  c.file ? std::vector<std::string>{"config.json"} : std::vector<std::string>{});
        if (c.file) {
            EXPECT_EQ(read_file(path), saved ? app_config_to_pretty_json(custom_config()) : old_text);
        }
    }
}
