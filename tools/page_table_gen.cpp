// Builds the source of the embedded page table from the built page.
//
//   tavrune_page_gen DIST_DIR OUTPUT.cpp
//
// Every regular file under DIST_DIR becomes one entry, keyed by its path with a leading "/",
// in byte order of the key: one complete Brotli stream of the file and the file's whole size.
// The policy digests: the SHA-256 of every ".js" file for all documents, and per ".html" file
// the SHA-256 of each of its inline scripts, each in the policy's source form.

#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "embed_writer.h"

namespace fs = std::filesystem;
using tavrune::tools::Bytes;

namespace {

struct Entry {
    std::string key;
    Bytes whole;
    Bytes compressed;
};

bool compress(const Bytes& input, Bytes& output) {
    std::size_t size = BrotliEncoderMaxCompressedSize(input.size());
    if (size == 0) {
        return false;
    }
    output.resize(size);
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, input.size(),
                               input.data(), &size, output.data())) {
        return false;
    }
    output.resize(size);
    return true;
}

std::string policy_digest(std::string_view bytes) {
    unsigned char hash[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(hash, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    char base64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(base64, sizeof base64, hash, sizeof hash, sodium_base64_VARIANT_ORIGINAL);
    return "'sha256-" + std::string(base64) + "'";
}

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::size_t find_ascii_nocase(std::string_view text, std::string_view needle, std::size_t from) {
    auto found = std::search(text.begin() + static_cast<std::ptrdiff_t>(std::min(from, text.size())),
                             text.end(), needle.begin(), needle.end(),
                             [](char a, char b) { return ascii_lower(a) == ascii_lower(b); });
    return found == text.end() ? std::string_view::npos : static_cast<std::size_t>(found - text.begin());
}

// The contents of every script element of `html` that has no "src" attribute.
std::vector<std::string_view> inline_scripts(std::string_view html) {
    std::vector<std::string_view> scripts;
    std::size_t at = 0;
    while ((at = find_ascii_nocase(html, "<script", at)) != std::string_view::npos) {
        const std::size_t tag_end = html.find('>', at);
        if (tag_end == std::string_view::npos) {
            break;
        }
        const std::string_view tag = html.substr(at, tag_end - at);
        const std::size_t close = find_ascii_nocase(html, "</script", tag_end);
        const std::size_t body_end = close == std::string_view::npos ? html.size() : close;
        const bool external = find_ascii_nocase(tag, " src=", 0) != std::string_view::npos ||
                              find_ascii_nocase(tag, "\tsrc=", 0) != std::string_view::npos ||
                              find_ascii_nocase(tag, "\nsrc=", 0) != std::string_view::npos;
        if (!external) {
            scripts.push_back(html.substr(tag_end + 1, body_end - tag_end - 1));
        }
        at = body_end;
    }
    return scripts;
}

std::string_view as_text(const Bytes& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string digest_list(std::string_view name, const std::vector<std::string>& digests) {
    std::string out = "constexpr std::array<std::string_view, " + std::to_string(digests.size()) + "> ";
    out.append(name);
    out += "{{";
    for (const auto& digest : digests) {
        out += "\n    " + tavrune::tools::string_literal(digest) + ",";
    }
    out += "\n}};\n";
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s DIST_DIR OUTPUT.cpp\n", argv[0]);
        return 2;
    }
    if (sodium_init() < 0) {
        std::fprintf(stderr, "tavrune_page_gen: libsodium cannot be initialised\n");
        return 1;
    }
    const fs::path dist = argv[1];
    std::error_code error;
    std::vector<Entry> entries;
    for (auto it = fs::recursive_directory_iterator(dist, error); !error && it != fs::end(it);
         it.increment(error)) {
        if (!it->is_regular_file()) {
            continue;
        }
        Entry entry;
        entry.key = "/" + it->path().lexically_relative(dist).generic_string();
        auto bytes = tavrune::tools::read_file(it->path());
        if (!bytes) {
            std::fprintf(stderr, "tavrune_page_gen: cannot read %s\n", it->path().c_str());
            return 1;
        }
        entry.whole = std::move(*bytes);
        if (!compress(entry.whole, entry.compressed)) {
            std::fprintf(stderr, "tavrune_page_gen: cannot compress %s\n", it->path().c_str());
            return 1;
        }
        entries.push_back(std::move(entry));
    }
    if (error) {
        std::fprintf(stderr, "tavrune_page_gen: cannot list %s: %s\n", dist.c_str(), error.message().c_str());
        return 1;
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
    if (std::none_of(entries.begin(), entries.end(), [](const Entry& e) { return e.key == "/index.html"; })) {
        std::fprintf(stderr, "tavrune_page_gen: %s holds no index.html\n", dist.c_str());
        return 1;
    }

    std::string out =
        "// Generated by tavrune_page_gen from the built page. Do not edit.\n\n"
        "#include <array>\n#include <cstdint>\n#include <string_view>\n\n"
        "#include \"app/page/page_table.h\"\n\nnamespace tavrune::app {\n\nnamespace {\n\n";
    std::vector<std::string> script_digests;
    std::string html_lists;
    std::string html_table;
    std::size_t html_count = 0;
    std::string files = "constexpr std::array<PageFile, " + std::to_string(entries.size()) + "> files{{";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& entry = entries[i];
        const std::string name = "file_" + std::to_string(i);
        out +=
            "// " + entry.key + "\n" + tavrune::tools::byte_array_definition(name, entry.compressed) + "\n";
        files += "\n    {" + tavrune::tools::string_literal(entry.key) + ", " + name + ", " +
                 std::to_string(entry.whole.size()) + "},";
        if (ends_with(entry.key, ".js")) {
            script_digests.push_back(policy_digest(as_text(entry.whole)));
        }
        if (ends_with(entry.key, ".html")) {
            std::vector<std::string> own;
            for (const auto script : inline_scripts(as_text(entry.whole))) {
                own.push_back(policy_digest(script));
            }
            const std::string list = "html_" + std::to_string(html_count++);
            html_lists += digest_list(list, own);
            html_table += "\n    {" + tavrune::tools::string_literal(entry.key) + ", " + list + "},";
        }
    }
    files += "\n}};\n\n";
    out += files;
    out += digest_list("all_files_digests", script_digests) + "\n";
    out += html_lists + "\n";
    out += "constexpr std::array<HtmlDigests, " + std::to_string(html_count) + "> html_digests{{" +
           html_table + "\n}};\n\n";
    out +=
        "}  // namespace\n\n"
        "PageTable embedded_page_table() {\n"
        "    return PageTable(files, all_files_digests, html_digests);\n"
        "}\n\n"
        "}  // namespace tavrune::app\n";

    if (!tavrune::tools::write_if_changed(argv[2], out)) {
        std::fprintf(stderr, "tavrune_page_gen: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
