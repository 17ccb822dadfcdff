/*
 * Checks that a byte string is well-formed UTF-8 by walking it one encoded character at a time and
 * failing at the first bad byte.
 */
#include "config/utf8.h"

#include <cstddef>

namespace tavrune::config {

bool is_valid_utf8(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const auto continuation = [&](std::size_t i) { return i < text.size() && (byte(i) & 0xC0) == 0x80; };
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char lead = byte(i);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        unsigned char low = 0x80;   // the range of the second byte, narrowed for the lead bytes
        unsigned char high = 0xBF;  // that admit overlong forms, surrogates or too-large values
        // Any other lead, meaning a continuation byte, 0xC0, 0xC1 or 0xF5 and above, reaches the
        // last branch and fails at once.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false;
        }
        // The second byte is checked against the narrowed range: E0 9F fails since 0x9F is below
        // 0xA0, while E0 A0 passes; a lead at the very end fails here.
        if (i + 1 >= text.size() || byte(i + 1) < low || byte(i + 1) > high) {
            return false;
        }
        // Later bytes need only be continuation bytes; continuation also rejects a sequence cut
        // short by the end of the text.
        for (std::size_t k = 2; k < length; ++k) {
            if (!continuation(i + k)) {
                return false;
            }
        }
        i += length;
    }
    return true;
}

}  // namespace tavrune::config
