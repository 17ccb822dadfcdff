#pragma once

#include <cstdint>
#include <vector>

namespace tavrune::shell {

// An image as rows of pixels, four bytes each: red, green, blue, alpha.
struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // width × height × 4 bytes when well formed
};

}  // namespace tavrune::shell
