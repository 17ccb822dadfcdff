#pragma once

#include <cstdint>
#include <vector>

namespace tavrune::app {

// Four bytes per pixel (red, green, blue, alpha), rows from the top.
struct RgbaImage {
    std::vector<std::uint8_t> rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    bool operator==(const RgbaImage&) const = default;
};

}  // namespace tavrune::app
