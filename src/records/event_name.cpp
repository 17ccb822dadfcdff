/*
 * Checks an event name by decoding it one UTF-8 code point at a time and testing each against the
 * allowed set.
 */
#include "records/event_name.h"

#include "platform/char_class.h"
#include "text/utf8.h"

namespace tavrune::records {

namespace {

bool is_allowed(char32_t code) {
    // ASCII takes only letters, digits and the four listed marks, so a space or '.' fails here.
    if (code < 0x80) {
        return (code >= 'a' && code <= 'z') || (code >= 'A' && code <= 'Z') || (code >= '0' && code <= '9') ||
               code == '-' || code == '/' || code == ':' || code == '_';
    }
    // Beyond ASCII, letters and digits of any script count.
    return platform::is_unicode_alnum(code);
}

}  // namespace

bool is_valid_event_name(std::string_view name) {
    std::size_t pos = 0;
    while (pos < name.size()) {
        const auto code = text::next_code_point(name, pos);
        // A byte sequence that cannot be decoded rejects the name just as a disallowed character
        // does.
        if (!code || !is_allowed(*code)) {
            return false;
        }
    }
    return true;
}

}  // namespace tavrune::records
