#pragma once

// Appends compact JSON to a text buffer, field by field, for records whose key order is their
// declaration order. Texts escape the quotation mark, the backslash and control characters only
// (\b \f \n \r \t, else \u00xx with lower-case digits); everything else, non-ASCII included, is
// written unchanged.

#include <cstdint>
#include <string>
#include <string_view>

namespace tavrune::text {

void write_string(std::string& out, std::string_view text);
void write_u64(std::string& out, std::uint64_t value);
void write_i64(std::string& out, std::int64_t value);
// The shortest text that reads back to the same double; whole numbers keep a ".0".
// Not-finite values are written as null.
void write_f64(std::string& out, double value);
void write_bool(std::string& out, bool value);
void write_null(std::string& out);

}  // namespace tavrune::text
