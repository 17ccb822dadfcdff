/*
 * Validates and decodes strict UTF-8 by sending every caller through scan(), which measures the
 * one sequence that starts at a position. next_code_point decodes a single sequence, is_valid_utf8
 * checks a whole text, and utf8_lossy repairs one. Each walk advances by the length that scan
 * reports, which is at least one byte, so every loop makes progress. scan needs `pos` to be below
 * the text's size.
 */
#include "text/utf8.h"

#include <cstdint>

namespace tavrune::text {

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

bool in(std::uint8_t byte, std::uint8_t low, std::uint8_t high) {
    return byte >= low && byte <= high;
}

// The sequence that starts at `pos`: its length and whether it is well formed. A malformed one
// spans its maximal ill-formed subpart (at least one byte).
struct Sequence {
    std::size_t length = 0;
    bool valid = false;
};

Sequence scan(std::string_view text, std::size_t pos) {
    const auto lead = static_cast<std::uint8_t>(text[pos]);
    if (lead < 0x80) {
        return {1, true};
    }
    // The range of the second byte depends on the lead; every later byte is a plain
    // continuation byte.
    std::size_t length = 0;
    // Only four leads narrow the second byte. E0 from A0 refuses overlong three-byte forms, and ED
    // up to 9F refuses surrogates. F0 from 90 refuses overlong four-byte forms, and F4 up to 8F
    // stops above U+10FFFF.
    std::uint8_t second_low = 0x80, second_high = 0xBF;
    if (in(lead, 0xC2, 0xDF)) {
        length = 2;
    } else if (in(lead, 0xE0, 0xEF)) {
        length = 3;
        if (lead == 0xE0)
            second_low = 0xA0;
        if (lead == 0xED)
            second_high = 0x9F;
    } else if (in(lead, 0xF0, 0xF4)) {
        length = 4;
        if (lead == 0xF0)
            second_low = 0x90;
        if (lead == 0xF4)
            second_high = 0x8F;
    } else {
        // Stray continuation bytes 80 to BF, the overlong leads C0 and C1, and F5 to FF each form
        // a malformed one-byte sequence.
        return {1, false};
    }
    std::size_t valid = 1;
    // The scan also stops at the end of the text, so a truncated sequence reports only the bytes
    // present. For example E2 82 at the end gives length 2, not valid, and utf8_lossy replaces
    // both bytes with one U+FFFD.
    while (valid < length && pos + valid < text.size()) {
        const auto byte = static_cast<std::uint8_t>(text[pos + valid]);
        if (!(valid == 1 ? in(byte, second_low, second_high) : in(byte, 0x80, 0xBF))) {
            break;
        }
        ++valid;
    }
    return {valid, valid == length};
}

}  // namespace

std::optional<char32_t> next_code_point(std::string_view text, std::size_t& pos) {
    const Sequence sequence = scan(text, pos);
    // On failure `pos` is not advanced, so a caller that wants to go on must step past the bad
    // bytes itself.
    if (!sequence.valid) {
        return std::nullopt;
    }
    const auto lead = static_cast<std::uint8_t>(text[pos]);
    // Indexed by sequence length (1 to 4); each mask keeps the payload bits of the lead byte.
    static constexpr std::uint8_t lead_mask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    char32_t code = lead & lead_mask[sequence.length];
    for (std::size_t i = 1; i < sequence.length; ++i) {
        // For example E2 82 AC: the lead gives 0x02, then (0x02<<6)|0x02 = 0x82, then
        // (0x82<<6)|0x2C = 0x20AC.
        code = (code << 6) | (static_cast<std::uint8_t>(text[pos + i]) & 0x3Fu);
    }
    pos += sequence.length;
    return code;
}

bool is_valid_utf8(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const Sequence sequence = scan(text, pos);
        if (!sequence.valid) {
            return false;
        }
        pos += sequence.length;
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const Sequence sequence = scan(bytes, pos);
        if (sequence.valid) {
            text.append(bytes.substr(pos, sequence.length));
        } else {
            text.append(replacement);
        }
        pos += sequence.length;
    }
    return text;
}

}  // namespace tavrune::text
