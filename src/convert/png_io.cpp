// PNG in and out through libpng's simplified interface, from memory to memory.
#include <png.h>

#include <cstdio>
#include <cstring>
#include <string>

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

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::size_t kChunkFrame = 12;  // length, type and CRC around a chunk's data

std::uint32_t big_endian(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// Why a picture of `width` x `height` pixels is more than the caller takes; empty when it is not.
std::string size_problem(std::uint32_t width, std::uint32_t height, std::uint32_t max_width, std::uint32_t max_height,
                         std::uint64_t max_planar_bytes) {
    char text[200];
    if (width > max_width) {
        std::snprintf(text, sizeof text, "the picture is %u pixels wide, at most %u can be taken", width, max_width);
        return text;
    }
    if (height > max_height) {
        std::snprintf(text, sizeof text, "the picture is %u pixels high, at most %u can be taken", height, max_height);
        return text;
    }
    if (max_planar_bytes && planar_size(width, height) > max_planar_bytes) {
        std::snprintf(text, sizeof text, "the picture is %u x %u pixels: as a logo it takes %llu bytes before it "
                      "is packed, more than the %llu a module can hold", width, height,
                      static_cast<unsigned long long>(planar_size(width, height)),
                      static_cast<unsigned long long>(max_planar_bytes));
        return text;
    }
    return "";
}

// 8-bit RGBA pixels with their alpha laid over black.
RgbImage over_black(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height) {
    RgbImage image;
    image.width = width;
    image.height = height;
    const std::size_t pixels = std::size_t{width} * height;
    image.rgb.resize(pixels * 3);
    for (std::size_t i = 0; i < pixels; ++i) {
        const std::uint8_t* p = rgba + 4 * i;
        for (int c = 0; c < 3; ++c) image.rgb[3 * i + c] = over_black(p[c], p[3]);
    }
    return image;
}

// The PNG's chunks walked before libpng sees any of them: libpng allocates what a chunk's
// length or the header's size claims before it reads the bytes, so a picture is refused here,
// in words of its own, when a chunk runs past the end of the file or the picture is larger than
// the caller takes. Empty when the file may be decoded.
std::string check_structure(const std::uint8_t* data, std::size_t size, std::uint32_t max_width,
                            std::uint32_t max_height, std::uint64_t max_planar_bytes) {
    char text[200];
    if (size == 0) return "the file is empty: no PNG picture";
    if (size < sizeof kSignature || std::memcmp(data, kSignature, sizeof kSignature) != 0)
        return "not a PNG picture: it does not begin with the PNG signature";
    std::size_t at = sizeof kSignature;
    bool first = true;
    while (true) {
        if (size - at < kChunkFrame) {
            std::snprintf(text, sizeof text, "the PNG picture is cut short: the file is %zu bytes long and ends inside "
                          "the chunk at offset %zu, before the IEND chunk that closes a PNG", size, at);
            return text;
        }
        const std::uint32_t length = big_endian(data + at);
        const std::string type(reinterpret_cast<const char*>(data + at + 4), 4);
        if (length > size - at - kChunkFrame) {
            std::snprintf(text, sizeof text, "the PNG picture is cut short: the file is %zu bytes long, its %s chunk at "
                          "offset %zu needs it to be %llu bytes long", size, type == std::string(4, '\0') ? "next" : type.c_str(), at,
                          static_cast<unsigned long long>(at) + kChunkFrame + length);
            return text;
        }
        if (first) {
            if (type != "IHDR" || length < 8) return "not a PNG picture: its first chunk is no IHDR header";
            const std::uint32_t width = big_endian(data + at + 8), height = big_endian(data + at + 12);
            if (std::string why = size_problem(width, height, max_width, max_height, max_planar_bytes); !why.empty())
                return why;
            first = false;
        }
        at += kChunkFrame + length;
        if (type == "IEND") return "";
    }
}

}  // namespace

std::uint64_t planar_size(std::uint32_t width, std::uint32_t height) {
    const std::uint64_t row = ((std::uint64_t{width} + 7) & ~std::uint64_t{7}) / 2;
    return kPlanarHeadSize + row * height + kPlanarPaletteSize;
}

Picture read_png(const std::uint8_t* data, std::size_t size, std::uint32_t max_width, std::uint32_t max_height,
                 std::uint64_t max_planar_bytes) {
    if (std::string why = check_structure(data, size, max_width, max_height, max_planar_bytes); !why.empty())
        return {{}, why};
    png_image png = fresh_image();
    ImageGuard guard(png);
    if (!png_image_begin_read_from_memory(&png, data, size))
        return {{}, std::string("the PNG picture is damaged: ") + png.message};
    // 16-bit channels without gamma information are taken as they look (sRGB), like 8-bit ones.
    png.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
    png.format = PNG_FORMAT_RGBA;
    const std::size_t pixels = std::size_t{png.width} * png.height;
    std::vector<std::uint8_t> rgba(pixels * 4);
    if (!png_image_finish_read(&png, nullptr, rgba.data(), 0, nullptr))
        return {{}, std::string("the PNG picture is damaged: its pixels cannot be decoded (") + png.message + ")"};
    return {over_black(rgba.data(), png.width, png.height), ""};
}

Picture read_rgba(const std::uint8_t* rgba, std::size_t size, std::uint32_t width, std::uint32_t height,
                  std::uint32_t max_width, std::uint32_t max_height, std::uint64_t max_planar_bytes) {
    if (width == 0 || height == 0) return {{}, "the picture is empty"};
    if (std::string why = size_problem(width, height, max_width, max_height, max_planar_bytes); !why.empty())
        return {{}, why};
    if (size / 4 / width < height) return {{}, "the pixels are fewer than the picture's size says"};
    return {over_black(rgba, width, height), ""};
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
