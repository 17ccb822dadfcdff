#pragma once

#include <cstdint>
#include <vector>

namespace tavrune::app {

// An image as rows of pixels from the top, four bytes each: red, green, blue, alpha.
struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;  // width × height × 4 bytes when well formed

    bool operator==(const RgbaImage&) const = default;
};

}  // namespace tavrune::app
