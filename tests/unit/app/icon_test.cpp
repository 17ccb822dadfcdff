/*
 * Tests how a window icon gets its transparency and how the default icon is chosen: the mask rule
 * for images without alpha, picking the embedded PNG by the asked size, decoding it to RGBA, and
 * the single warning given on each kind of failure, whether through a callback or the log output.
 * make_png uses libpng's simplified write API to build one-row PNGs in memory for crafted cases.
 */
#include <gtest/gtest.h>
#include <png.h>

#include <string>
#include <vector>

#include "app/icon/default_icon.h"
#include "app/icon/icon_mask.h"
#include "log_capture.h"

using namespace tavrune::app;

namespace {

using Pixels = std::vector<std::uint8_t>;

// A PNG of `width` x 1 pixels from RGB or RGBA samples, written by libpng.
Pixels make_png(const Pixels& samples, unsigned width, bool alpha) {
    // The write runs in two passes. The first, with a null buffer, only reports the size needed;
    // the second writes the file, and resize trims it to the size actually written. A row stride
    // of 0 lets libpng derive the stride from the width and format.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = 1;
    image.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, samples.data(), 0, nullptr));
    Pixels png(size);
    EXPECT_TRUE(png_image_write_to_memory(&image, png.data(), &size, 0, samples.data(), 0, nullptr));
    png.resize(size);
    return png;
}

const std::string warning_prefix =
    "failed to load the default window icon from the application icon resource: ";

}  // namespace

// The mask applies only when every pixel's alpha is zero. A mask pixel whose first byte is 0 makes
// the pixel opaque (255), any other value makes it transparent (0). In the first case the mask's
// first bytes 0, 255, 0 give alphas 255, 0, 255, and the 9s in the third mask pixel are ignored.
// In the third case one alpha of 7 leaves every alpha unchanged.
TEST(IconMask, ImageWithoutAnyAlphaTakesItsTransparencyFromTheMask) {
    const struct {
        const char* name;
        Pixels pixels;
        Pixels mask;
        Pixels expected;
    } cases[] = {
        {"no alpha: black mask opaque, white mask transparent",
         {10, 20, 30, 0, 40, 50, 60, 0, 70, 80, 90, 0},
         {0, 0, 0, 0, 255, 255, 255, 0, 0, 9, 9, 9},
         {10, 20, 30, 255, 40, 50, 60, 0, 70, 80, 90, 255}},
        {"only the mask's first byte counts",
         {1, 2, 3, 0, 4, 5, 6, 0},
         {1, 0, 0, 0, 0, 255, 255, 255},
         {1, 2, 3, 0, 4, 5, 6, 255}},
        {"one non-zero alpha keeps every alpha",
         {1, 2, 3, 0, 4, 5, 6, 7},
         {0, 0, 0, 0, 255, 255, 255, 255},
         {1, 2, 3, 0, 4, 5, 6, 7}},
        {"full alpha kept",
         {1, 2, 3, 255, 4, 5, 6, 128},
         {255, 0, 0, 0, 255, 0, 0, 0},
         {1, 2, 3, 255, 4, 5, 6, 128}},
    };
    for (const auto& c : cases) {
        Pixels pixels = c.pixels;
        apply_mask_without_alpha(pixels, c.mask);
        EXPECT_EQ(pixels, c.expected) << c.name;
    }
}

// If either asked dimension is zero or negative, the 32 image is used (0x0, -1x-40, 0x32).
// Otherwise the asked side picks the image.
TEST(DefaultIcon, EmbeddedImageOfTheIconSizeDecodesToRgba) {
    const struct {
        IconSize asked;
        int side;
    } cases[] = {
        {platform_icon_size, 32}, {{0, 0}, 32},   {{-1, -40}, 32},   {{0, 32}, 32},
        {{16, 16}, 16},           {{48, 48}, 48}, {{256, 256}, 256},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.asked.width) + "x" + std::to_string(c.asked.height));
        std::vector<std::string> warnings;
        const auto icon = default_window_icon(embedded_icon_images(), c.asked,
                                              [&](std::string_view w) { warnings.emplace_back(w); });
        ASSERT_TRUE(icon);
        EXPECT_TRUE(warnings.empty());
        EXPECT_EQ(icon->width, static_cast<std::uint32_t>(c.side));
        EXPECT_EQ(icon->height, static_cast<std::uint32_t>(c.side));
        ASSERT_EQ(icon->pixels.size(), static_cast<std::size_t>(c.side * c.side * 4));
        // The corner lies outside the rounded square; the outline is opaque orange (#fb923c).
        EXPECT_EQ(icon->pixels[3], 0);
        std::size_t orange = 0;
        for (std::size_t i = 0; i < icon->pixels.size(); i += 4) {
            const auto* p = &icon->pixels[i];
            // A pixel counts as orange when its alpha is above 100 and each colour channel lies
            // within 24 of #fb923c. The count only needs to exceed the side length, so the check
            // does not depend on exact pixel values.
            orange += p[3] > 100 && std::abs(p[0] - 0xfb) < 24 && std::abs(p[1] - 0x92) < 24 &&
                      std::abs(p[2] - 0x3c) < 24;
        }
        EXPECT_GT(orange, static_cast<std::size_t>(c.side));
    }
}

// Every failure leaves no icon and exactly one warning with the fixed prefix. The full reason is
// compared only where the test gives one. For garbage and truncated PNGs the test only checks that
// some text follows the prefix. wrong_size labels the first embedded image, which is 16x16, as
// size 32.
TEST(DefaultIcon, MissingOrUndecodableImageLeavesTheIconAbsentWithTheWarning) {
    const Pixels not_png = {'G', 'I', 'F', '8', '9', 'a', 0, 0};
    Pixels cut = make_png(Pixels(32 * 4, 7), 32, true);
    cut.resize(cut.size() - 20);
    const IconImage garbage[] = {{32, not_png}};
    const IconImage truncated[] = {{32, cut}};
    const IconImage wrong_size[] = {{32, embedded_icon_images()[0].png}};
    const struct {
        const char* name;
        std::span<const IconImage> images;
        std::string reason;
    } cases[] = {
        {"no images embedded", {}, "the program holds no icon images"},
        {"no image of the size", embedded_icon_images().subspan(0, 1),
         "the program holds no icon image of 32x32"},
        {"no PNG file", garbage, ""},
        {"a cut PNG file", truncated, ""},
        {"an image of another size", wrong_size, "the icon image of 32x32 is 16x16"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> warnings;
        const auto icon =
            default_window_icon(c.images, {32, 32}, [&](std::string_view w) { warnings.emplace_back(w); });
        EXPECT_FALSE(icon);
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_TRUE(warnings[0].starts_with(warning_prefix)) << warnings[0];
        EXPECT_GT(warnings[0].size(), warning_prefix.size());
        if (!c.reason.empty()) {
            EXPECT_EQ(warnings[0], warning_prefix + c.reason);
        }
    }
    // With no callback, the warning goes to the log output at WARN under the tavrune_app target,
    // which the installed filter lets through.
    const std::string written =
        tavrune::test::capture_log_output([] { EXPECT_FALSE(default_window_icon({}, platform_icon_size)); });
    EXPECT_NE(written.find(" WARN tavrune_app: " + warning_prefix + "the program holds no icon images\n"),
              std::string::npos)
        << written;
}

// A PNG without an alpha channel decodes with alpha 255, and an alpha channel is kept as it is.
// For a fully transparent pixel only the alpha is compared, not the colour.
TEST(DefaultIcon, PngWithoutAlphaIsOpaqueAndPngWithAlphaKeepsIt) {
    const struct {
        const char* name;
        Pixels samples;
        bool alpha;
        Pixels expected;
    } cases[] = {
        {"no alpha channel: opaque", {9, 8, 7}, false, {9, 8, 7, 255}},
        {"half transparent kept", {1, 2, 3, 128}, true, {1, 2, 3, 128}},
        {"fully transparent stays so", {1, 2, 3, 0}, true, {1, 2, 3, 0}},
    };
    for (const auto& c : cases) {
        const Pixels png = make_png(c.samples, 1, c.alpha);
        const IconImage images[] = {{1, png}};
        const auto icon = load_icon(images, {1, 1});
        ASSERT_TRUE(icon) << c.name << ": " << icon.error();
        EXPECT_EQ(icon->pixels.size(), 4u) << c.name;
        EXPECT_EQ(icon->pixels[3], c.expected[3]) << c.name;
        if (c.expected[3] != 0) {
            EXPECT_EQ(icon->pixels, c.expected) << c.name;
        }
    }
}
