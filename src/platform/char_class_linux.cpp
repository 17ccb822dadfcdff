#include "platform/char_class.h"

#include <locale.h>
#include <wctype.h>

namespace tavrune::platform {

// Classified by the C.UTF-8 locale, looked up once and used through the *_l calls, so no
// thread's global locale is involved.
bool is_unicode_alnum(char32_t code) {
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    return utf8 != locale_t{} && iswalnum_l(static_cast<wint_t>(code), utf8) != 0;
}

}  // namespace tavrune::platform
