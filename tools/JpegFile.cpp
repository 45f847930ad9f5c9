// JPEG through libjpeg-turbo: gray, RGB (from YCbCr) and CMYK (also from YCCK). libjpeg reports errors by
// longjmp, so its calls run in frames with only trivially destructible locals, as for PNG. Corrupt-data
// warnings (a file cut short, a damaged entropy segment) are errors here: the decoder would otherwise fill
// in the missing pixels and the tool would filter an image that is not the file.
#include <csetjmp>
#include <cstdio>
#include <cstring>

// clang-format off: jpeglib.h needs FILE and size_t declared before it
#include <jpeglib.h>
// clang-format on

#include "ImageFiles.h"

namespace qvk {
namespace {

struct JpegError {
    jpeg_error_mgr manager;  // first, so libjpeg's pointer to it is a pointer to this
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX] = "";
};

[[noreturn]] void OnJpegError(j_common_ptr info) {
    auto* error = reinterpret_cast<JpegError*>(info->err);
    (*info->err->format_message)(info, error->message);
    std::longjmp(error->jump, 1);
}

void OnJpegMessage(j_common_ptr info, int level) {
    if (level < 0) OnJpegError(info);  // a warning: the data is corrupt
}

void SetUpErrors(JpegError& error) {
    jpeg_std_error(&error.manager);
    error.manager.error_exit = OnJpegError;
    error.manager.emit_message = OnJpegMessage;
}

// Adobe's applications store CMYK inverted (0 is full ink) and mark such files with their APP14 marker;
// libjpeg writes that marker for CMYK too, so the tool inverts on both sides and files stay compatible.
void InvertSamples(uint8_t* row, size_t count) {
    for (size_t i = 0; i < count; ++i)
        row[i] = static_cast<uint8_t>(255 - row[i]);
}

struct Decompressor {
    JpegError error;
    jpeg_decompress_struct info;
    Decompressor() {
        SetUpErrors(error);
        info.err = &error.manager;
        jpeg_create_decompress(&info);
    }
    ~Decompressor() { jpeg_destroy_decompress(&info); }
};

struct Compressor {
    JpegError error;
    jpeg_compress_struct info;
    Compressor() {
        SetUpErrors(error);
        info.err = &error.manager;
        jpeg_create_compress(&info);
    }
    ~Compressor() { jpeg_destroy_compress(&info); }
};

// Reads the header; false after a libjpeg error. Throws FileError for sizes the tool refuses.
bool DecodeHeader(Decompressor& d, std::FILE* file, FileDescription& description, bool& inverted) {
    if (setjmp(d.error.jump)) return false;
    jpeg_stdio_src(&d.info, file);
    jpeg_save_markers(&d.info, JPEG_APP0 + 14, 0);
    jpeg_read_header(&d.info, TRUE);
    description.format = Format::Jpeg;
    description.bitsPerSample = d.info.data_precision;
    description.samplesPerPixel = d.info.num_components;
    switch (d.info.jpeg_color_space) {
        case JCS_GRAYSCALE:
            description.layout = "gray";
            d.info.out_color_space = JCS_GRAYSCALE;
            break;
        case JCS_YCbCr:
        case JCS_RGB:
            description.layout = d.info.jpeg_color_space == JCS_YCbCr ? "YCbCr" : "RGB";
            d.info.out_color_space = JCS_RGB;
            break;
        case JCS_CMYK:
        case JCS_YCCK:
            description.layout = d.info.jpeg_color_space == JCS_YCCK ? "YCCK" : "CMYK";
            d.info.out_color_space = JCS_CMYK;
            break;
        default:
            std::snprintf(d.error.message, sizeof d.error.message, "unsupported colour space");
            return false;
    }
    inverted = d.info.out_color_space == JCS_CMYK && d.info.saw_Adobe_marker;
    CheckImageSize(d.info.image_width, d.info.image_height, "the JPEG image");
    return true;
}

bool DecodePixels(Decompressor& d, Image& image, bool inverted) {
    if (setjmp(d.error.jump)) return false;
    jpeg_start_decompress(&d.info);
    if (static_cast<int32_t>(d.info.output_components) != Channels(image.model) ||
        static_cast<int32_t>(d.info.output_width) != image.width ||
        static_cast<int32_t>(d.info.output_height) != image.height) {
        std::snprintf(d.error.message, sizeof d.error.message, "unexpected output layout");
        return false;
    }
    while (d.info.output_scanline < d.info.output_height) {
        JSAMPROW row = image.Row(static_cast<int32_t>(d.info.output_scanline));
        jpeg_read_scanlines(&d.info, &row, 1);
        if (inverted) InvertSamples(row, image.RowBytes());
    }
    jpeg_finish_decompress(&d.info);
    return true;
}

bool Encode(Compressor& c, std::FILE* file, const Image& image, int quality, std::vector<uint8_t>& row) {
    if (setjmp(c.error.jump)) return false;
    jpeg_stdio_dest(&c.info, file);
    c.info.image_width = static_cast<JDIMENSION>(image.width);
    c.info.image_height = static_cast<JDIMENSION>(image.height);
    const int channels = Channels(image.model);
    c.info.input_components = channels;
    c.info.in_color_space = channels == 1 ? JCS_GRAYSCALE : channels == 3 ? JCS_RGB : JCS_CMYK;
    jpeg_set_defaults(&c.info);
    jpeg_set_quality(&c.info, quality, TRUE);
    jpeg_start_compress(&c.info, TRUE);
    const bool wide = BytesPerSample(image.model) == 2;
    const size_t count = static_cast<size_t>(image.width) * channels;
    while (c.info.next_scanline < c.info.image_height) {
        const uint8_t* in = image.Row(static_cast<int32_t>(c.info.next_scanline));
        for (size_t i = 0; i < count; ++i) {  // JPEG holds 8-bit samples: 16-bit ones are rounded to 8 bits
            uint16_t value = in[i];
            if (wide) std::memcpy(&value, in + 2 * i, 2);
            row[i] = wide ? To8Bits(value) : static_cast<uint8_t>(value);
        }
        if (channels == 4) InvertSamples(row.data(), count);
        JSAMPROW pointer = row.data();
        jpeg_write_scanlines(&c.info, &pointer, 1);
    }
    jpeg_finish_compress(&c.info);
    return true;
}

}  // namespace

ReadResult ReadJpeg(std::FILE* file, const std::string& path) {
    Decompressor d;
    ReadResult result;
    bool inverted = false;
    const auto damaged = [&]() {
        return FileError(path + ": damaged or unsupported JPEG file (" + d.error.message + ")");
    };
    if (!DecodeHeader(d, file, result.description, inverted)) throw damaged();
    const int32_t model = d.info.out_color_space == JCS_GRAYSCALE ? kGray8
                          : d.info.out_color_space == JCS_RGB     ? kRgb8
                                                                  : kCmyk8;
    result.image =
        Image(static_cast<int32_t>(d.info.image_width), static_cast<int32_t>(d.info.image_height), model, false);
    if (!DecodePixels(d, result.image, inverted)) throw damaged();
    return result;
}

void WriteJpeg(std::FILE* file, const Image& image, int quality) {
    Compressor c;
    std::vector<uint8_t> row(static_cast<size_t>(image.width) * Channels(image.model));
    if (!Encode(c, file, image, quality, row)) {
        throw FileError(std::string("cannot write JPEG (") + c.error.message + ")");
    }
}

}  // namespace qvk
