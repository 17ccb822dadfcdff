#pragma once

#include <cstdint>
#include <span>

namespace tavrune::app {

// An icon image whose every alpha byte is 0 carries its transparency in its mask: each pixel
// becomes opaque (255) where the first byte of its mask pixel is 0 (black) and fully transparent
// where it is not. An image with any non-zero alpha keeps its alpha bytes. `pixels` and `mask`
// hold four bytes per pixel, alpha fourth in `pixels`, and the same number of pixels.
void apply_mask_without_alpha(std::span<std::uint8_t> pixels, std::span<const std::uint8_t> mask);

}  // namespace tavrune::app
