/*
 * Decodes a PNG through libpng's simplified API into 8-bit RGBA and derives a mask that marks
 * fully transparent pixels, the form apply_mask_without_alpha reads. The PngImage wrapper frees
 * libpng's state on each return.
 */
#include "app/icon/png_decode.h"

#include <png.h>

namespace tavrune::app {

namespace {

// Frees libpng's state on every road out; safe after png_image_finish_read freed it already.
class PngImage {
public:
    // The simplified API requires version to be set before begin_read is called.
    PngImage() { m_image.version = PNG_IMAGE_VERSION; }
    ~PngImage() { png_image_free(&m_image); }
    PngImage(const PngImage&) = delete;
    PngImage& operator=(const PngImage&) = delete;

    png_image* get() { return &m_image; }
    std::string message() const { return m_image.message; }

private:
    png_image m_image{};
};

}  // namespace

platform::Result<IconBitmaps> decode_png(std::span<const std::uint8_t> png) {
    PngImage image;
    if (!png_image_begin_read_from_memory(image.get(), png.data(), png.size())) {
        return platform::fail("the icon image is no PNG file: " + image.message());
    }
    const bool has_alpha = (image.get()->format & PNG_FORMAT_FLAG_ALPHA) != 0;
    // Requesting RGBA after the header read makes libpng convert any colour type and depth; the
    // original alpha flag was saved first because this line overwrites format.
    image.get()->format = PNG_FORMAT_RGBA;
    IconBitmaps bitmaps;
    bitmaps.width = image.get()->width;
    bitmaps.height = image.get()->height;
    // With the RGBA format, this is width × height × 4 bytes.
    bitmaps.colour.resize(PNG_IMAGE_SIZE(*image.get()));
    if (!png_image_finish_read(image.get(), nullptr, bitmaps.colour.data(), 0, nullptr)) {
        return platform::fail("the icon image does not decode: " + image.message());
    }
    bitmaps.mask.assign(bitmaps.colour.size(), 0);
    // Without alpha, the alpha bytes libpng filled in are zeroed and the mask stays black, so the
    // mask rule later makes every pixel opaque. With alpha, each fully transparent pixel gets four
    // white mask bytes.
    for (std::size_t i = 3; i < bitmaps.colour.size(); i += 4) {
        if (!has_alpha) {
            bitmaps.colour[i] = 0;
        } else if (bitmaps.colour[i] == 0) {
            for (std::size_t b = i - 3; b <= i; ++b) bitmaps.mask[b] = 255;
        }
    }
    return bitmaps;
}

}  // namespace tavrune::app
