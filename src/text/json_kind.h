#pragma once

#include <cstdint>

namespace tavrune::text {

// The kinds of JSON value that the parsed forms of both reading roads tell apart.
enum class JsonKind : std::uint8_t {
    null,
    boolean,
    unsigned_integer,  // a whole number from 0 up to the 64-bit maximum
    negative_integer,  // a whole negative number that fits in 64 bits
    floating,          // anything else that is a number, integers above the 64-bit maximum included
    string,
    array,
    object,
    other,
};

}  // namespace tavrune::text
