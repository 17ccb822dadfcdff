#pragma once

// The default window icon: the embedded icon image of the icon size, decoded to RGBA.

#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "app/icon/icon_images.h"
#include "app/icon/rgba_image.h"
#include "platform/result.h"

namespace tavrune::app {

struct IconSize {
    int width = 0;
    int height = 0;
};

// This platform has no system icon metric; its icons are 32 x 32.
inline constexpr IconSize platform_icon_size{32, 32};

// A width or height below 1 becomes 32.
IconSize effective_icon_size(IconSize asked);

// The image of exactly `size` (after `effective_icon_size`), decoded, with the mask rule applied.
platform::Result<RgbaImage> load_icon(std::span<const IconImage> images, IconSize size);

// Takes the warning written when the icon cannot be loaded.
using WarningLog = std::function<void(std::string_view line)>;

// The log output's warning, written only when the log output accepts warnings.
void warn_to_output(std::string_view line);

// `load_icon`, or none after the warning
// "failed to load the default window icon from the application icon resource: {error}".
std::optional<RgbaImage> default_window_icon(std::span<const IconImage> images, IconSize size,
                                             const WarningLog& warn = warn_to_output);

}  // namespace tavrune::app
