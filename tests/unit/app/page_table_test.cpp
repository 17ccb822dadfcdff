/*
 * Checks the page table embedded in the program against the built page directory named by
 * TAVRUNE_PAGE_DIST. The set of table keys must equal the set of files on disk, each entry must
 * decompress to exactly that file's bytes and declared size, and the entries must come sorted by
 * key. Lookups through find and get match only the whole key. A table built from hand-made entries
 * shows that compressed data cut short, garbage, followed by an extra byte or empty reads as
 * missing rather than as partial bytes.
 */
#include "app/page/page_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

namespace fs = std::filesystem;
using tavrune::app::embedded_page_table;
using tavrune::app::PageFile;
using tavrune::app::PageTable;

namespace {

// Reads a whole file as raw bytes; binary mode keeps the bytes exact, and a file that cannot be
// opened yields an empty vector.
std::vector<std::uint8_t> read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

TEST(PageTable, HoldsEveryFileOfTheBuiltPageAndEachDecompressesToItsWholeBytes) {
    const fs::path dist = TAVRUNE_PAGE_DIST;
    std::set<std::string> on_disk;
    for (const auto& entry : fs::recursive_directory_iterator(dist)) {
        if (entry.is_regular_file()) {
            // Disk paths become table keys: a leading slash plus the path relative to dist with
            // forward slashes, so dist/assets/app.js would become "/assets/app.js".
            on_disk.insert("/" + entry.path().lexically_relative(dist).generic_string());
        }
    }
    const PageTable table = embedded_page_table();
    std::set<std::string> embedded;
    std::size_t scripts = 0;
    std::size_t sheets = 0;
    for (const PageFile& file : table.files()) {
        embedded.emplace(file.key);
        scripts += file.key.ends_with(".js") ? 1 : 0;
        sheets += file.key.ends_with(".css") ? 1 : 0;
        const auto whole = table.get(file.key);
        ASSERT_TRUE(whole) << file.key;
        EXPECT_EQ(whole->size(), file.whole_size) << file.key;
        // Every entry must actually shrink under compression; a file whose compressed form is not
        // smaller fails here.
        EXPECT_LT(file.compressed.size(), file.whole_size) << file.key;
        // substr(1) drops the key's leading slash so it joins onto dist as a relative path;
        // joining an absolute path would replace dist entirely.
        EXPECT_EQ(*whole, read_bytes(dist / file.key.substr(1))) << file.key;
    }
    EXPECT_EQ(embedded, on_disk);
    EXPECT_TRUE(embedded.contains("/index.html"));
    EXPECT_TRUE(embedded.contains("/icon.svg"));
    // The built page is expected to hold exactly one script and one stylesheet.
    EXPECT_EQ(scripts, 1u);
    EXPECT_EQ(sheets, 1u);
    EXPECT_TRUE(std::is_sorted(table.files().begin(), table.files().end(),
                               [](const PageFile& a, const PageFile& b) { return a.key < b.key; }));
}

TEST(PageTable, LookupMatchesTheWholeKeyExactly) {
    const PageTable table = embedded_page_table();
    for (const char* key : {"/index.html", "/icon.svg"}) {
        EXPECT_NE(table.find(key), nullptr) << key;
    }
    for (const char* key :
         {"index.html", "/index.htm", "/index.html/", "/INDEX.html", "/index.html ", "", "/"}) {
        // Keys missing the slash, with a different suffix, case or trailing character, and the
        // empty and root keys all find nothing, through both find and get.
        EXPECT_EQ(table.find(key), nullptr) << key;
        EXPECT_FALSE(table.get(key)) << key;
    }
}

TEST(PageTable, EntryThatDoesNotDecompressIsMissing) {
    const PageTable real = embedded_page_table();
    // The real icon's compressed bytes are the base for the damaged copies below.
    const auto svg = real.find("/icon.svg")->compressed;
    const std::vector<std::uint8_t> cut(svg.begin(),
                                        svg.begin() + static_cast<std::ptrdiff_t>(svg.size() / 2));
    std::vector<std::uint8_t> trailing(svg.begin(), svg.end());
    trailing.push_back(0);
    const std::vector<std::uint8_t> garbage = {0xff, 0xff, 0xff, 0xff, 0x00, 0x11};
    // Entries are listed in ascending key order, a through e.
    const PageFile files[] = {
        {"/a-cut.svg", cut, 474},           {"/b-garbage.svg", garbage, 6}, {"/c-good.svg", svg, 474},
        {"/d-trailing.svg", trailing, 474}, {"/e-empty.svg", {}, 0},
    };
    const PageTable table(files, {}, {});
    EXPECT_FALSE(table.get("/a-cut.svg"));
    EXPECT_FALSE(table.get("/b-garbage.svg"));
    // The intact copy decompresses to the same bytes as the real table's icon, so the hand-built
    // table reads entries the same way.
    EXPECT_EQ(table.get("/c-good.svg"), real.get("/icon.svg"));
    // One byte past the end of the stream is enough to make the entry missing, so the whole
    // compressed data must be consumed.
    EXPECT_FALSE(table.get("/d-trailing.svg"));
    EXPECT_FALSE(table.get("/e-empty.svg"));
}
