/*
 * Applies the mask only to images that carry no alpha at all and leaves every other image
 * untouched.
 */
#include "app/icon/icon_mask.h"

#include <algorithm>

namespace tavrune::app {

void apply_mask_without_alpha(std::span<std::uint8_t> pixels, std::span<const std::uint8_t> mask) {
    const std::size_t count = std::min(pixels.size(), mask.size()) / 4;
    // Every pixel is scanned before any write, so a single non-zero alpha byte returns the image
    // unchanged.
    for (std::size_t i = 0; i < pixels.size() / 4; ++i) {
        if (pixels[i * 4 + 3] != 0) {
            return;
        }
    }
    for (std::size_t i = 0; i < count; ++i) {
        pixels[i * 4 + 3] = mask[i * 4] == 0 ? 255 : 0;
    }
}

}  // namespace tavrune::app
