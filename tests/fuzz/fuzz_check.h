#pragma once

// What the fuzz targets share: the entry points libFuzzer calls, and a check that ends the run
// with a message, so libFuzzer (or the corpus replay) reports the input as a crash.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace tavrune::fuzz {

[[noreturn]] inline void failed(const char* what, std::string_view detail, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
    if (!detail.empty()) {
        std::fprintf(stderr, "  %.*s\n", static_cast<int>(detail.size()), detail.data());
    }
    std::abort();
}

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

}  // namespace tavrune::fuzz

#define FUZZ_CHECK(condition, detail)                                          \
    do {                                                                       \
        if (!(condition)) {                                                    \
            ::tavrune::fuzz::failed(#condition, (detail), __FILE__, __LINE__); \
        }                                                                      \
    } while (false)
