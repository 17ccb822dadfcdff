#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/result.h"

namespace tavrune::app {

// A decoded icon image in the form the mask rule reads: colour pixels with the alpha bytes as
// stored (all 0 when the file has no alpha channel), and a mask of four bytes per pixel that is
// white (255) where a pixel is fully transparent and black (0) elsewhere.
struct IconBitmaps {
    std::vector<std::uint8_t> colour;
    std::vector<std::uint8_t> mask;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Decodes a PNG file (any colour type or depth) into top-down bitmaps.
platform::Result<IconBitmaps> decode_png(std::span<const std::uint8_t> png);

}  // namespace tavrune::app
