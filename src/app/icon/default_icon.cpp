/*
 * Picks the embedded image whose square size equals the wanted size, decodes it, checks the
 * decoded dimensions and applies the mask rule to return RGBA pixels. default_window_icon turns
 * any failure into an optional warning and an empty icon. Each failure message names the wanted
 * size or the dimensions actually found.
 */
#include "app/icon/default_icon.h"

#include <string>

#include "app/icon/icon_mask.h"
#include "app/icon/png_decode.h"
#include "commands/log_output.h"

namespace tavrune::app {

namespace {

constexpr std::string_view app_log_target = "tavrune_app";

}  // namespace

// Zero or negative dimensions count as unset, so {0, 48} becomes {32, 48}.
IconSize effective_icon_size(IconSize asked) {
    return {asked.width < 1 ? 32 : asked.width, asked.height < 1 ? 32 : asked.height};
}

platform::Result<RgbaImage> load_icon(std::span<const IconImage> images, IconSize size) {
    size = effective_icon_size(size);
    const std::string wanted = std::to_string(size.width) + "x" + std::to_string(size.height);
    if (images.empty()) {
        return platform::fail(std::string("the program holds no icon images"));
    }
    const IconImage* chosen = nullptr;
    for (const auto& image : images) {
        // Only square sizes can match, so a wanted 32x48 always fails. When sizes repeat, the last
        // matching entry wins because the loop does not stop.
        if (image.size == size.width && image.size == size.height) {
            chosen = &image;
        }
    }
    if (chosen == nullptr) {
        return platform::fail("the program holds no icon image of " + wanted);
    }
    auto bitmaps = decode_png(chosen->png);
    if (!bitmaps) {
        return platform::fail(bitmaps.error());
    }
    // The PNG's own dimensions must agree with the entry's size; an entry of 32 that decodes to
    // 32x31 fails with "... is 32x31".
    if (bitmaps->width != static_cast<std::uint32_t>(size.width) ||
        bitmaps->height != static_cast<std::uint32_t>(size.height)) {
        return platform::fail("the icon image of " + wanted + " is " + std::to_string(bitmaps->width) + "x" +
                              std::to_string(bitmaps->height));
    }
    // For a PNG without alpha, decode_png zeroed every alpha byte and left the mask black, so
    // every pixel ends up opaque here.
    apply_mask_without_alpha(bitmaps->colour, bitmaps->mask);
    return RgbaImage{bitmaps->width, bitmaps->height, std::move(bitmaps->colour)};
}

void warn_to_output(std::string_view line) {
    commands::log_record(app_log_target, commands::LogLevel::warn, line);
}

std::optional<RgbaImage> default_window_icon(std::span<const IconImage> images, IconSize size,
                                             const WarningLog& warn) {
    auto icon = load_icon(images, size);
    if (!icon) {
        // An empty callback suppresses the warning, and the result is still none.
        if (warn) {
            warn("failed to load the default window icon from the application icon resource: " +
                 icon.error());
        }
        return std::nullopt;
    }
    return std::move(icon).value();
}

}  // namespace tavrune::app
