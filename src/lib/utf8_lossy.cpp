/*
 * Converts arbitrary bytes to valid UTF-8, copying well-formed sequences unchanged and putting the
 * replacement in place of each ill-formed piece.
 */
#include "lib/utf8_lossy.h"

#include <cstdint>

namespace tavrune::lib {

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

bool in(std::uint8_t byte, std::uint8_t low, std::uint8_t high) {
    return byte >= low && byte <= high;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<std::uint8_t>(bytes[i]);
        if (lead < 0x80) {
            text.push_back(static_cast<char>(lead));
            ++i;
            continue;
        }
        // The range of the second byte depends on the lead (no overlong forms, no surrogates,
        // nothing above U+10FFFF); every later byte is a plain continuation byte.
        size_t length = 0;
        std::uint8_t second_low = 0x80, second_high = 0xBF;
        if (in(lead, 0xC2, 0xDF)) {
            length = 2;
        } else if (in(lead, 0xE0, 0xEF)) {
            length = 3;
            if (lead == 0xE0) second_low = 0xA0;
            if (lead == 0xED) second_high = 0x9F;
        } else if (in(lead, 0xF0, 0xF4)) {
            length = 4;
            if (lead == 0xF0) second_low = 0x90;
            if (lead == 0xF4) second_high = 0x8F;
        }
        // valid counts the leading bytes of the sequence that fit; it starts at 0 for a byte that
        // cannot begin a sequence, so that byte alone is replaced.
        size_t valid = length == 0 ? 0 : 1;
        while (valid > 0 && valid < length && i + valid < bytes.size()) {
            const auto byte = static_cast<std::uint8_t>(bytes[i + valid]);
            const bool ok = valid == 1 ? in(byte, second_low, second_high) : in(byte, 0x80, 0xBF);
            if (!ok) break;
            ++valid;
        }
        if (length != 0 && valid == length) {
            text.append(bytes.substr(i, length));
            i += length;
        } else {
            // One replacement covers the whole fitting prefix of a broken sequence, and scanning
            // resumes at the byte that broke it: E2 82 41 gives one replacement and then 41
            // unchanged, while E0 80 gives two replacements, since 80 is not allowed after E0 and
            // then stands alone.
            text.append(replacement);
            i += valid == 0 ? 1 : valid;
        }
    }
    return text;
}

}  // namespace tavrune::lib
