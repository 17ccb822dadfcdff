#pragma once

// The embedded page table: every file of the built page as one Brotli stream, looked up by its
// path ("/index.html", "/assets/..."), plus the script digests the security policy lists.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tavrune::app {

struct PageFile {
    std::string_view key;                      // "/" + path inside the page's output folder
    std::span<const std::uint8_t> compressed;  // one complete Brotli stream
    std::size_t whole_size;
};

// The digests of one HTML file's own inline scripts.
struct HtmlDigests {
    std::string_view key;
    std::span<const std::string_view> digests;
};

// A view of constant data: cheap to copy, never owns the bytes.
class PageTable {
public:
    // `files` and `html` must be sorted by key in byte order.
    PageTable(std::span<const PageFile> files, std::span<const std::string_view> all_files_digests,
              std::span<const HtmlDigests> html)
        : m_files(files), m_all_files_digests(all_files_digests), m_html(html) {}

    // The entry whose key equals `key` byte for byte.
    const PageFile* find(std::string_view key) const;

    // The file's whole bytes, decompressed into a new buffer on every call; none when the key is
    // missing or its entry does not decompress.
    std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;

    std::span<const PageFile> files() const { return m_files; }

    // Script digests in the policy's source form ("'sha256-...'"): those for every HTML file,
    // and those of one HTML file (empty for a key that is no HTML file of the table).
    std::span<const std::string_view> all_files_digests() const { return m_all_files_digests; }
    std::span<const std::string_view> html_digests(std::string_view key) const;

private:
    std::span<const PageFile> m_files;
    std::span<const std::string_view> m_all_files_digests;
    std::span<const HtmlDigests> m_html;
};

// The page built into this program.
PageTable embedded_page_table();

// Decompresses one complete Brotli stream; none when the bytes are not exactly one valid stream.
std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> compressed);

}  // namespace tavrune::app
