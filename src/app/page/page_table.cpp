/*
 * Finds page files and HTML digest lists by binary search over spans sorted by key, and
 * decompresses a file's Brotli body on each get. Both lookups assume ascending key order. get
 * returns none for a missing key or for a body that is not exactly one complete stream.
 */
#include "app/page/page_table.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>

#include "platform/handle.h"

namespace tavrune::app {

namespace {

using Decoder = platform::Handle<BrotliDecoderState*, &BrotliDecoderDestroyInstance>;

template <typename Entry>
const Entry* find_by_key(std::span<const Entry> entries, std::string_view key) {
    // lower_bound finds the first key not below the wanted one, and the equality check rejects a
    // near miss; a span that is not sorted can miss keys it holds.
    const auto it = std::lower_bound(entries.begin(), entries.end(), key,
                                     [](const Entry& entry, std::string_view k) { return entry.key < k; });
    return it != entries.end() && it->key == key ? &*it : nullptr;
}

}  // namespace

const PageFile* PageTable::find(std::string_view key) const {
    return find_by_key(m_files, key);
}

std::optional<std::vector<std::uint8_t>> PageTable::get(std::string_view key) const {
    const PageFile* file = find(key);
    if (file == nullptr) {
        return std::nullopt;
    }
    return brotli_decompress(file->compressed);
}

std::span<const std::string_view> PageTable::html_digests(std::string_view key) const {
    const HtmlDigests* html = find_by_key(m_html, key);
    // A key without a digest entry yields an empty span, not a failure.
    return html == nullptr ? std::span<const std::string_view>() : html->digests;
}

std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> compressed) {
    Decoder decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!decoder) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> out;
    // The compressed size is only a first guess at capacity; the output grows as 4096-byte windows
    // are appended.
    out.reserve(compressed.size());
    std::array<std::uint8_t, 4096> window;
    std::size_t available_in = compressed.size();
    const std::uint8_t* next_in = compressed.data();
    while (true) {
        std::size_t available_out = window.size();
        std::uint8_t* next_out = window.data();
        const BrotliDecoderResult result = BrotliDecoderDecompressStream(
            decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
        // What the decoder wrote this round is kept before the result is read, because
        // NEEDS_MORE_OUTPUT means the window filled and the loop must run again to drain more.
        out.insert(out.end(), window.data(), next_out);
        switch (result) {
            case BROTLI_DECODER_RESULT_SUCCESS:
                // Bytes after the end of the stream mean the entry is not one stream.
                if (available_in != 0) {
                    return std::nullopt;
                }
                return out;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
                continue;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // the stream is cut short
            case BROTLI_DECODER_RESULT_ERROR:
                return std::nullopt;
        }
        return std::nullopt;
    }
}

}  // namespace tavrune::app
