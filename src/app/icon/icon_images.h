#pragma once

// The icon images built into the program: the page's icon rendered as square PNG files.

#include <cstdint>
#include <span>

namespace tavrune::app {

struct IconImage {
    int size;  // width and height in pixels
    std::span<const std::uint8_t> png;
};

// In ascending order of size.
std::span<const IconImage> embedded_icon_images();

}  // namespace tavrune::app
