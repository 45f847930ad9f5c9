// PNG through libpng. libpng reports errors by longjmp, so every libpng call runs in a frame that holds only
// trivially destructible locals: the jump never skips a destructor. C++ objects live in the callers.
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "ImageFiles.h"

namespace qvk {
namespace {

struct PngContext {
    std::jmp_buf jump;
    char message[200] = "";
};

[[noreturn]] void OnPngError(png_structp png, png_const_charp message) {
    auto* context = static_cast<PngContext*>(png_get_error_ptr(png));
    std::snprintf(context->message, sizeof context->message, "%s", message);
    std::longjmp(context->jump, 1);
}

// Warnings are about ancillary chunks the tool does not use; they are silenced rather than printed.
void OnPngWarning(png_structp, png_const_charp) {}

bool LittleEndian() {
    const uint16_t probe = 1;
    uint8_t first;
    std::memcpy(&first, &probe, 1);
    return first == 1;
}

struct ReadState {
    ReadResult result;
    std::vector<uint8_t> buffer;  // the decoded image, interleaved as libpng delivers it
    std::vector<png_bytep> rows;
};

const char* LayoutOf(int colourType) {
    switch (colourType) {
        case PNG_COLOR_TYPE_GRAY:
            return "gray";
        case PNG_COLOR_TYPE_GRAY_ALPHA:
            return "gray + alpha";
        case PNG_COLOR_TYPE_RGB:
            return "RGB";
        case PNG_COLOR_TYPE_RGB_ALPHA:
            return "RGB + alpha";
        case PNG_COLOR_TYPE_PALETTE:
            return "palette";
        default:
            return "unknown";
    }
}

// Decodes the file into state.buffer; false after a libpng error (message in context). Throws FileError for
// sizes the tool refuses.
bool DecodePng(png_structp png, png_infop info, std::FILE* file, PngContext& context, ReadState& state) {
    if (setjmp(context.jump)) return false;
    png_init_io(png, file);
    png_set_user_limits(png, static_cast<png_uint_32>(kMaxDimension), static_cast<png_uint_32>(kMaxDimension));
    png_read_info(png, info);

    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    const int bitDepth = png_get_bit_depth(png, info);
    const int colourType = png_get_color_type(png, info);
    FileDescription& description = state.result.description;
    description.format = Format::Png;
    description.bitsPerSample = bitDepth;
    description.samplesPerPixel = png_get_channels(png, info);
    description.layout = LayoutOf(colourType);
    CheckImageSize(width, height, "the PNG image");

    const bool transparentColour = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    if (colourType == PNG_COLOR_TYPE_PALETTE) {
        png_set_palette_to_rgb(png);
        description.conversion = transparentColour ? "palette expanded to RGB + alpha" : "palette expanded to RGB";
    } else if (bitDepth < 8) {
        png_set_expand_gray_1_2_4_to_8(png);
        description.conversion = std::to_string(bitDepth) + "-bit gray expanded to 8 bits";
    }
    if (transparentColour) {
        png_set_tRNS_to_alpha(png);
        if (colourType != PNG_COLOR_TYPE_PALETTE) description.conversion = "transparent colour turned into alpha";
    }
    if (bitDepth == 16 && LittleEndian()) png_set_swap(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);

    const int channels = png_get_channels(png, info);
    const int depth = png_get_bit_depth(png, info);
    const bool hasAlpha = (png_get_color_type(png, info) & PNG_COLOR_MASK_ALPHA) != 0;
    const int colourChannels = channels - (hasAlpha ? 1 : 0);
    int32_t model = 0;
    if (colourChannels == 1) model = depth == 16 ? kGray16 : kGray8;
    if (colourChannels == 3) model = depth == 16 ? kRgb16 : kRgb8;
    if (model == 0 || (depth != 8 && depth != 16)) {
        std::snprintf(context.message, sizeof context.message, "unsupported sample layout");
        return false;
    }

    const size_t rowBytes = png_get_rowbytes(png, info);
    if (rowBytes != static_cast<size_t>(width) * channels * (depth / 8)) {
        std::snprintf(context.message, sizeof context.message, "unexpected row length");
        return false;
    }
    state.result.image = Image(static_cast<int32_t>(width), static_cast<int32_t>(height), model, hasAlpha);
    state.buffer.resize(rowBytes * height);
    state.rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y)
        state.rows[y] = state.buffer.data() + rowBytes * y;
    png_read_image(png, state.rows.data());
    // Reading to the end checks the trailing chunks, so a file cut short after its pixels is refused too.
    png_read_end(png, nullptr);
    return true;
}

// Splits libpng's interleaved samples into the colour pixels and the 8-bit alpha plane.
void SplitAlpha(const std::vector<uint8_t>& buffer, Image& image) {
    const size_t sample = BytesPerSample(image.model);
    const size_t colourBytes = BytesPerPixel(image.model);
    const size_t pixelBytes = colourBytes + (image.HasAlpha() ? sample : 0);
    const size_t count = static_cast<size_t>(image.width) * image.height;
    if (!image.HasAlpha()) {
        std::memcpy(image.pixels.data(), buffer.data(), count * colourBytes);
        return;
    }
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* in = buffer.data() + i * pixelBytes;
        std::memcpy(image.pixels.data() + i * colourBytes, in, colourBytes);
        if (sample == 1) {
            image.alpha[i] = in[colourBytes];
        } else {
            uint16_t value;
            std::memcpy(&value, in + colourBytes, 2);
            image.alpha[i] = To8Bits(value);
        }
    }
}

struct PngReader {
    PngContext context;
    png_structp png = nullptr;
    png_infop info = nullptr;
    PngReader() {
        png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &context, OnPngError, OnPngWarning);
        if (png != nullptr) info = png_create_info_struct(png);
    }
    ~PngReader() { png_destroy_read_struct(&png, &info, nullptr); }
};

struct PngWriter {
    PngContext context;
    png_structp png = nullptr;
    png_infop info = nullptr;
    PngWriter() {
        png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &context, OnPngError, OnPngWarning);
        if (png != nullptr) info = png_create_info_struct(png);
    }
    ~PngWriter() { png_destroy_write_struct(&png, &info); }
};

bool EncodePng(png_structp png, png_infop info, std::FILE* file, PngContext& context, const Image& image,
               std::vector<uint8_t>& row) {
    if (setjmp(context.jump)) return false;
    png_init_io(png, file);
    const bool gray = Channels(image.model) == 1;
    const int colourType = gray ? (image.HasAlpha() ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_GRAY)
                                : (image.HasAlpha() ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB);
    const size_t sample = BytesPerSample(image.model);
    png_set_IHDR(png, info, image.width, image.height, static_cast<int>(8 * sample), colourType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    if (sample == 2 && LittleEndian()) png_set_swap(png);

    const size_t colourBytes = BytesPerPixel(image.model);
    const size_t pixelBytes = colourBytes + (image.HasAlpha() ? sample : 0);
    for (int32_t y = 0; y < image.height; ++y) {
        const uint8_t* in = image.Row(y);
        if (!image.HasAlpha()) {
            png_write_row(png, in);
            continue;
        }
        const uint8_t* alpha = image.alpha.data() + static_cast<size_t>(y) * image.width;
        for (int32_t x = 0; x < image.width; ++x) {
            uint8_t* out = row.data() + x * pixelBytes;
            std::memcpy(out, in + x * colourBytes, colourBytes);
            if (sample == 1) {
                out[colourBytes] = alpha[x];
            } else {
                const uint16_t value = To16Bits(alpha[x]);
                std::memcpy(out + colourBytes, &value, 2);
            }
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    return true;
}

}  // namespace

ReadResult ReadPng(std::FILE* file, const std::string& path) {
    PngReader reader;
    if (reader.info == nullptr) throw FileError("out of memory reading " + path);
    ReadState state;
    if (!DecodePng(reader.png, reader.info, file, reader.context, state)) {
        throw FileError(path + ": damaged or unsupported PNG file (" + reader.context.message + ")");
    }
    SplitAlpha(state.buffer, state.result.image);
    return std::move(state.result);
}

void WritePng(std::FILE* file, const Image& image) {
    PngWriter writer;
    if (writer.info == nullptr) throw FileError("out of memory writing PNG");
    const size_t sample = BytesPerSample(image.model);
    std::vector<uint8_t> row(static_cast<size_t>(image.width) * (BytesPerPixel(image.model) + sample));
    if (!EncodePng(writer.png, writer.info, file, writer.context, image, row)) {
        throw FileError(std::string("cannot write PNG (") + writer.context.message + ")");
    }
}

}  // namespace qvk
