// PNG in and out through libpng's simplified interface, from memory to memory.
#include <png.h>

#include <cstdio>

#include "pakex/logo_image.h"

namespace pakex::logo {

namespace {

// Frees what libpng holds for `image` however the function that began with it is left.
class ImageGuard {
public:
    explicit ImageGuard(png_image& image) : image_(image) {}
    ~ImageGuard() { png_image_free(&image_); }
    ImageGuard(const ImageGuard&) = delete;
    ImageGuard& operator=(const ImageGuard&) = delete;

private:
    png_image& image_;
};

png_image fresh_image() {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    return image;
}

// An 8-bit channel weighted by its alpha over black, rounded.
std::uint8_t over_black(std::uint8_t channel, std::uint8_t alpha) {
    return static_cast<std::uint8_t>((unsigned{channel} * alpha + 127u) / 255u);
}

}  // namespace

Picture read_png(const std::uint8_t* data, std::size_t size, std::uint32_t max_width, std::uint32_t max_height) {
    png_image png = fresh_image();
    ImageGuard guard(png);
    if (!png_image_begin_read_from_memory(&png, data, size)) return {{}, std::string("not a PNG picture: ") + png.message};
    char text[160];
    if (png.width > max_width) {
        std::snprintf(text, sizeof text, "the picture is %u pixels wide, at most %u can be taken", png.width, max_width);
        return {{}, text};
    }
    if (png.height > max_height) {
        std::snprintf(text, sizeof text, "the picture is %u pixels high, at most %u can be taken", png.height, max_height);
        return {{}, text};
    }
    // 16-bit channels without gamma information are taken as they look (sRGB), like 8-bit ones.
    png.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
    png.format = PNG_FORMAT_RGBA;
    const std::size_t pixels = std::size_t{png.width} * png.height;
    std::vector<std::uint8_t> rgba(pixels * 4);
    if (!png_image_finish_read(&png, nullptr, rgba.data(), 0, nullptr))
        return {{}, std::string("the PNG picture cannot be decoded: ") + png.message};

    Picture picture;
    picture.image.width = png.width;
    picture.image.height = png.height;
    picture.image.rgb.resize(pixels * 3);
    for (std::size_t i = 0; i < pixels; ++i) {
        const std::uint8_t* p = rgba.data() + 4 * i;
        for (int c = 0; c < 3; ++c) picture.image.rgb[3 * i + c] = over_black(p[c], p[3]);
    }
    return picture;
}

std::vector<std::uint8_t> write_png(const RgbImage& image, std::string* why) {
    png_image png = fresh_image();
    ImageGuard guard(png);
    png.width = image.width;
    png.height = image.height;
    png.format = PNG_FORMAT_RGB;
    png_alloc_size_t length = 0;
    if (!png_image_write_to_memory(&png, nullptr, &length, 0, image.rgb.data(), 0, nullptr)) {
        if (why) *why = std::string("the PNG picture cannot be written: ") + png.message;
        return {};
    }
    std::vector<std::uint8_t> bytes(length);
    if (!png_image_write_to_memory(&png, bytes.data(), &length, 0, image.rgb.data(), 0, nullptr)) {
        if (why) *why = std::string("the PNG picture cannot be written: ") + png.message;
        return {};
    }
    bytes.resize(length);
    return bytes;
}

}  // namespace pakex::logo
