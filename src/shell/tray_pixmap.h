#pragma once

// The tray's icon image in the form a status notifier host reads.

#include <cstdint>
#include <optional>
#include <vector>

#include "app/icon/rgba_image.h"

namespace tavrune::shell {

// The image used when the application has no icon of its own: a square of one colour.
app::RgbaImage fallback_tray_image();

// The pixels as 32-bit ARGB in network byte order (alpha, red, green, blue per pixel); nothing
// when the buffer does not hold exactly width × height × 4 bytes.
std::optional<std::vector<std::uint8_t>> argb32_network_order(const app::RgbaImage& image);

}  // namespace tavrune::shell
