/*
 * Builds the tray's fallback image, a solid 32×32 square, and repacks an RGBA image into the
 * alpha-first byte order of a tray pixmap, refusing images whose buffer size does not match their
 * dimensions.
 */
#include "shell/tray_pixmap.h"

#include <cstddef>

namespace tavrune::shell {

namespace {

constexpr int fallback_side = 32;
constexpr std::uint8_t fallback_rgba[4] = {0x0A, 0x16, 0x26, 0xFF};

}  // namespace

app::RgbaImage fallback_tray_image() {
    app::RgbaImage image;
    image.width = fallback_side;
    image.height = fallback_side;
    image.pixels.reserve(static_cast<std::size_t>(fallback_side * fallback_side * 4));
    for (int i = 0; i < fallback_side * fallback_side; ++i) {
        image.pixels.insert(image.pixels.end(), std::begin(fallback_rgba), std::end(fallback_rgba));
    }
    return image;
}

std::optional<std::vector<std::uint8_t>> argb32_network_order(const app::RgbaImage& image) {
    if (image.width == 0 || image.height == 0) {
        return std::nullopt;
    }
    const auto pixel_count = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
    // The remainder test catches what integer division hides: for a 2×2 image, 17 bytes gives 17 /
    // 4 = 4 but leaves 1 over.
    if (image.pixels.size() / 4 != pixel_count || image.pixels.size() % 4 != 0) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> argb(image.pixels.size());
    for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
        // Each pixel's R, G, B, A bytes become A, R, G, B.
        argb[i] = image.pixels[i + 3];
        argb[i + 1] = image.pixels[i];
        argb[i + 2] = image.pixels[i + 1];
        argb[i + 3] = image.pixels[i + 2];
    }
    return argb;
}

}  // namespace tavrune::shell
