#include "records/event_name.h"

#include <locale.h>
#include <wctype.h>

#include "text/utf8.h"

namespace tavrune::monitor {

namespace {

// Letters and digits beyond ASCII are classified by the C.UTF-8 locale, looked up once and
// used through the *_l calls, so no thread's global locale is involved.
bool is_unicode_alnum(char32_t code) {
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    return utf8 != locale_t{} && iswalnum_l(static_cast<wint_t>(code), utf8) != 0;
}

bool is_allowed(char32_t code) {
    if (code < 0x80) {
        return (code >= 'a' && code <= 'z') || (code >= 'A' && code <= 'Z') || (code >= '0' && code <= '9') ||
               code == '-' || code == '/' || code == ':' || code == '_';
    }
    return is_unicode_alnum(code);
}

}  // namespace

bool is_valid_event_name(std::string_view name) {
    std::size_t pos = 0;
    while (pos < name.size()) {
        const auto code = utf8::next_code_point(name, pos);
        if (!code || !is_allowed(*code)) {
            return false;
        }
    }
    return true;
}

}  // namespace tavrune::monitor
