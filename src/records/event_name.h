#pragma once

#include <string_view>

namespace tavrune::records {

// The shell's rule for event names: every character a letter or a digit (Unicode letters and
// digits count), or one of '-', '/', ':' and '_'. A send under any other name fails before its
// payload is written. The empty name passes, as it has no character that breaks the rule.
bool is_valid_event_name(std::string_view name);

}  // namespace tavrune::records
