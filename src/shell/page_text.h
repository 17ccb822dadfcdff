#pragma once

// Texts that come from a page's script engine, as UTF-8.

#include <jsc/jsc.h>

#include <optional>
#include <string>

namespace tavrune::shell {

// The UTF-8 form of a script string, NUL characters included. A script string may hold lone
// surrogates, which have no UTF-8 form: each reads as U+FFFD, as a text decoder reads them.
// None when the value is no string.
std::optional<std::string> page_text(JSCValue* value);

// The string property `name` of `object` read by `page_text`; none when it is missing or no
// string.
std::optional<std::string> page_text_property(JSCValue* object, const char* name);

}  // namespace tavrune::shell
