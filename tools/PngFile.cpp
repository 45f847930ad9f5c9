// PNG through libpng. libpng reports errors by longjmp, so every libpng call runs in a frame that holds only
// trivially destructible locals: the jump never skips a destructor. C++ objects live in the callers.
#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "ImageFiles.h"
#include "PngImageData.h"
#include "RowReader.h"

namespace qvk {
namespace {

// The keyword of the iTXt chunk that holds an XMP packet.
constexpr const char* kXmpKeyword = "XML:com.adobe.xmp";

// No chunk but image data may claim more than this: a chunk length in a damaged file would otherwise have
// libpng allocate gigabytes before reading a byte of it.
constexpr png_alloc_size_t kMaxChunkBytes = png_alloc_size_t{64} << 20;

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
// eXIf may come before the image data or, as exiftool writes it, after.
void ReadExif(png_structp png, png_infop info, Metadata& metadata) {
    png_uint_32 exifLength = 0;
    png_bytep exif = nullptr;
    if (metadata.exif.empty() && png_get_eXIf_1(png, info, &exifLength, &exif) != 0 && exif != nullptr) {
        metadata.exif.assign(exif, exif + exifLength);
        metadata.orientation = ExifOrientation(metadata.exif);
        // Only where no pHYs chunk gave one.
        if (!metadata.resolution) metadata.resolution = ExifResolution(metadata.exif);
    }
}

// The chunks that describe the pixels: before the image data, and the text chunks that may follow it.
void ReadChunks(png_structp png, png_infop info, Metadata& metadata) {
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 profileLength = 0;
    if (png_get_iCCP(png, info, &name, &compression, &profile, &profileLength) != 0 && profile != nullptr)
        metadata.icc.assign(profile, profile + profileLength);
    png_uint_32 x = 0, y = 0;
    int unit = 0;
    if (png_get_pHYs(png, info, &x, &y, &unit) != 0 && x > 0 && y > 0) {
        // PNG counts pixels per metre. A whole number per inch (300 dpi is 11811 per metre) is taken as
        // that, else per centimetre, so TIFF and JPEG outputs get the unit the image was made with.
        if (unit == PNG_RESOLUTION_METER) {
            const double xInch = x * 0.0254, yInch = y * 0.0254;
            const bool inches =
                std::fabs(xInch - std::round(xInch)) < 0.01 && std::fabs(yInch - std::round(yInch)) < 0.01;
            metadata.resolution = inches ? Resolution{std::round(xInch), std::round(yInch), ResolutionUnit::Inch}
                                         : Resolution{x / 100.0, y / 100.0, ResolutionUnit::Centimetre};
        } else {
            metadata.resolution = Resolution{static_cast<double>(x), static_cast<double>(y), ResolutionUnit::None};
        }
    }
    png_fixed_point gamma = 0;
    if (png_get_gAMA_fixed(png, info, &gamma) != 0) metadata.png.gamma = gamma;
    png_fixed_point c[8];
    if (png_get_cHRM_fixed(png, info, &c[0], &c[1], &c[2], &c[3], &c[4], &c[5], &c[6], &c[7]) != 0)
        metadata.png.chromaticities = std::vector<int32_t>(c, c + 8);
    int intent = 0;
    if (png_get_sRGB(png, info, &intent) != 0) metadata.png.srgbIntent = intent;
    ReadExif(png, info, metadata);
}

void ReadTexts(png_structp png, png_infop info, Metadata& metadata) {
    png_textp texts = nullptr;
    int count = 0;
    png_get_text(png, info, &texts, &count);
    for (int i = 0; i < count; ++i) {
        const png_text& t = texts[i];
        metadata.png.texts.push_back(TextChunk{t.compression, t.key ? t.key : "", t.text ? t.text : "",
                                               t.lang ? t.lang : "", t.lang_key ? t.lang_key : ""});
        if (metadata.xmp.empty() && metadata.png.texts.back().key == kXmpKeyword)
            metadata.xmp = metadata.png.texts.back().text;
    }
}

// Walks the chunk list without decoding it, before libpng reads anything. A chunk other than image data
// longer than kMaxChunkBytes is refused (false): libpng would allocate its claimed length first. The chunks
// after the image data are gathered: text chunks kept as stored (written back after the image data), an
// eXIf there as the file's EXIF block. A streaming read would meet them only after the output's header is
// written.
bool ScanChunks(std::FILE* file, Metadata& metadata) {
    const long here = std::ftell(file);
    if (here < 0 || std::fseek(file, 8, SEEK_SET) != 0) return true;
    bool afterImageData = false;
    bool acceptable = true;
    uint8_t head[8];
    while (std::fread(head, 1, 8, file) == 8) {
        const uint32_t length = uint32_t{head[0]} << 24 | uint32_t{head[1]} << 16 | uint32_t{head[2]} << 8 | head[3];
        const std::string type(reinterpret_cast<const char*>(head + 4), 4);
        if (type != "IDAT" && length > kMaxChunkBytes) {
            acceptable = false;
            break;
        }
        if (type == "IEND" || length > (1u << 31)) break;
        const bool text = type == "tEXt" || type == "zTXt" || type == "iTXt";
        if (type == "IDAT") afterImageData = true;
        if (afterImageData && (text || type == "eXIf") && length <= (1u << 24)) {
            std::string data(length, '\0');
            if (std::fread(&data[0], 1, length, file) != length) break;
            if (text) metadata.png.trailing.push_back(type + data);
            // An uncompressed XMP packet after the image data (iTXt: keyword, 0, flag, method, language, 0,
            // translated keyword, 0, text).
            const std::string xmpKey = std::string(kXmpKeyword) + '\0';
            if (type == "iTXt" && metadata.xmp.empty() && data.compare(0, xmpKey.size(), xmpKey) == 0 &&
                data.size() > xmpKey.size() + 2 && data[xmpKey.size()] == 0) {
                const size_t language = data.find('\0', xmpKey.size() + 2);
                const size_t translated = language == std::string::npos ? language : data.find('\0', language + 1);
                if (translated != std::string::npos) metadata.xmp = data.substr(translated + 1);
            }
            if (type == "eXIf" && metadata.exif.empty()) {
                metadata.exif.assign(data.begin(), data.end());
                metadata.orientation = ExifOrientation(metadata.exif);
                if (!metadata.resolution) metadata.resolution = ExifResolution(metadata.exif);
            }
            if (std::fseek(file, 4, SEEK_CUR) != 0) break;
        } else if (std::fseek(file, static_cast<long>(length) + 4, SEEK_CUR) != 0) {
            break;
        }
    }
    std::fseek(file, here, SEEK_SET);
    return acceptable;
}

// A deflate stream cannot shrink its data more than about 1032 times, so a file far smaller than its
// image's rows over that is cut short: it is refused before the image's memory is taken.
bool PlausibleSize(std::FILE* file, png_uint_32 width, png_uint_32 height, int bitDepth, int channels) {
    const long here = std::ftell(file);
    if (here < 0 || std::fseek(file, 0, SEEK_END) != 0) return true;
    const long size = std::ftell(file);
    std::fseek(file, here, SEEK_SET);
    const double rowBytes = 1 + (static_cast<double>(width) * channels * bitDepth + 7) / 8;
    return static_cast<double>(size) * 1100 >= rowBytes * height;
}

bool DecodePng(png_structp png, png_infop info, png_infop endInfo, std::FILE* file, PngContext& context,
               ReadState& state, bool headerOnly) {
    if (setjmp(context.jump)) return false;
    png_init_io(png, file);
    png_set_user_limits(png, static_cast<png_uint_32>(kMaxDimension), static_cast<png_uint_32>(kMaxDimension));
    png_set_chunk_malloc_max(png, kMaxChunkBytes);
    if (!ScanChunks(file, state.result.metadata)) {
        std::snprintf(context.message, sizeof context.message, "a chunk longer than %zu bytes",
                      static_cast<size_t>(kMaxChunkBytes));
        return false;
    }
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
    description.hasAlpha = (colourType & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    CheckImageSize(width, height, "the PNG image");
    ReadChunks(png, info, state.result.metadata);
    ReadTexts(png, info, state.result.metadata);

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
    if (headerOnly) {
        Image& image = state.result.image;
        image.width = static_cast<int32_t>(width);
        image.height = static_cast<int32_t>(height);
        image.model = model;
        return true;
    }
    CheckImageSizeInMemory(width, height, "the PNG image");
    if (!PlausibleSize(file, width, height, bitDepth, description.samplesPerPixel)) {
        std::snprintf(context.message, sizeof context.message, "the file is too short for its image");
        return false;
    }
    state.result.image = Image(static_cast<int32_t>(width), static_cast<int32_t>(height), model, hasAlpha);
    if (hasAlpha && depth == 16) state.result.image.alpha16.resize(state.result.image.alpha.size());
    state.buffer.resize(rowBytes * height);
    state.rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y)
        state.rows[y] = state.buffer.data() + rowBytes * y;
    png_read_image(png, state.rows.data());
    // Reading to the end checks the trailing chunks, so a file cut short after its pixels is refused too.
    png_read_end(png, endInfo);  // its text and eXIf chunks are the trailing ones already scanned
    return true;
}

// Splits `count` pixels of libpng's interleaved samples into colour pixels and the alpha: 8-bit, and the
// 16-bit one too unless `alpha16` is null.
void SplitAlpha(const uint8_t* buffer, size_t count, int32_t model, bool hasAlpha, uint8_t* colour, uint8_t* alpha,
                uint16_t* alpha16) {
    const size_t sample = BytesPerSample(model);
    const size_t colourBytes = BytesPerPixel(model);
    const size_t pixelBytes = colourBytes + (hasAlpha ? sample : 0);
    if (!hasAlpha) {
        std::memcpy(colour, buffer, count * colourBytes);
        return;
    }
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* in = buffer + i * pixelBytes;
        std::memcpy(colour + i * colourBytes, in, colourBytes);
        if (sample == 1) {
            alpha[i] = in[colourBytes];
        } else {
            uint16_t value;
            std::memcpy(&value, in + colourBytes, 2);
            if (alpha16 != nullptr) alpha16[i] = value;
            alpha[i] = MaskOf16BitAlpha(value);
        }
    }
}

bool DecodeRows(png_structp png, PngContext& context, uint8_t* buffer, size_t rowBytes, int32_t count) {
    if (setjmp(context.jump)) return false;
    for (int32_t i = 0; i < count; ++i)
        png_read_row(png, buffer + rowBytes * static_cast<size_t>(i), nullptr);
    return true;
}

bool FinishDecoding(png_structp png, png_infop endInfo, PngContext& context) {
    if (setjmp(context.jump)) return false;
    png_read_end(png, endInfo);
    return true;
}

struct PngReader {
    PngContext context;
    png_structp png = nullptr;
    png_infop info = nullptr;
    png_infop endInfo = nullptr;
    PngReader() {
        png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &context, OnPngError, OnPngWarning);
        if (png != nullptr) info = png_create_info_struct(png);
        if (png != nullptr) endInfo = png_create_info_struct(png);
    }
    ~PngReader() { png_destroy_read_struct(&png, &info, &endInfo); }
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

void WriteToFile(png_structp png, png_bytep data, size_t length) {
    auto* file = static_cast<std::FILE*>(png_get_io_ptr(png));
    if (std::fwrite(data, 1, length, file) != length) png_error(png, "write error");
}
void FlushFile(png_structp png) {
    std::fflush(static_cast<std::FILE*>(png_get_io_ptr(png)));
}

// The signature and every chunk before the image data, through libpng; the image data is compressed by
// PngImageData. `texts` holds the text chunks' libpng form, pointing into `metadata`.
bool EncodeHeader(png_structp png, png_infop info, std::FILE* file, PngContext& context, const Rows& image,
                  const Metadata& metadata, std::vector<png_text>& texts) {
    if (setjmp(context.jump)) return false;
    png_set_write_fn(png, file, WriteToFile, FlushFile);
    const bool gray = Channels(image.model) == 1;
    const bool alpha = image.hasAlpha;
    const int colourType = gray ? (alpha ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_GRAY)
                                : (alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB);
    png_set_IHDR(png, info, image.width, image.height, 8 * BytesPerSample(image.model), colourType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!metadata.icc.empty()) {
        png_set_iCCP(png, info, "ICC profile", PNG_COMPRESSION_TYPE_BASE, metadata.icc.data(),
                     static_cast<png_uint_32>(metadata.icc.size()));
    }
    if (metadata.resolution) {
        const Resolution& r = *metadata.resolution;
        const double perMetre = r.unit == ResolutionUnit::Inch         ? 10000 / 254.0
                                : r.unit == ResolutionUnit::Centimetre ? 100
                                                                       : 1;
        const auto scaled = [&](double value) {
            return static_cast<png_uint_32>(std::min(4294967295.0, std::max(1.0, value * perMetre + 0.5)));
        };
        png_set_pHYs(png, info, scaled(r.x), scaled(r.y),
                     r.unit == ResolutionUnit::None ? PNG_RESOLUTION_UNKNOWN : PNG_RESOLUTION_METER);
    }
    if (metadata.png.gamma) png_set_gAMA_fixed(png, info, *metadata.png.gamma);
    if (metadata.png.chromaticities) {
        const std::vector<int32_t>& c = *metadata.png.chromaticities;
        png_set_cHRM_fixed(png, info, c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]);
    }
    if (metadata.png.srgbIntent) png_set_sRGB(png, info, *metadata.png.srgbIntent);
    if (!metadata.exif.empty()) {
        png_set_eXIf_1(png, info, static_cast<png_uint_32>(metadata.exif.size()),
                       const_cast<png_bytep>(metadata.exif.data()));
    }
    for (const TextChunk& text : metadata.png.texts) {
        png_text t = {};
        t.compression = text.compression;
        t.key = const_cast<char*>(text.key.c_str());
        t.text = const_cast<char*>(text.text.c_str());
        t.text_length = text.text.size();
        t.lang = const_cast<char*>(text.language.c_str());
        t.lang_key = const_cast<char*>(text.translatedKey.c_str());
        texts.push_back(t);
    }
    // Another format's XMP packet goes into its iTXt; a PNG input's is among its own text chunks already.
    const bool hasXmp =
        std::any_of(metadata.png.texts.begin(), metadata.png.texts.end(),
                    [](const TextChunk& text) { return text.key == kXmpKeyword; }) ||
        std::any_of(metadata.png.trailing.begin(), metadata.png.trailing.end(), [](const std::string& chunk) {
            return chunk.compare(0, 4 + std::strlen(kXmpKeyword), std::string("iTXt") + kXmpKeyword) == 0;
        });
    if (!metadata.xmp.empty() && !hasXmp) {
        png_text t = {};
        t.compression = PNG_ITXT_COMPRESSION_NONE;
        t.key = const_cast<char*>(kXmpKeyword);
        t.text = const_cast<char*>(metadata.xmp.c_str());
        t.itxt_length = metadata.xmp.size();
        t.lang = const_cast<char*>("");
        t.lang_key = const_cast<char*>("");
        texts.push_back(t);
    }
    if (!texts.empty()) png_set_text(png, info, texts.data(), static_cast<int>(texts.size()));
    png_write_info(png, info);
    png_write_flush(png);
    return true;
}

}  // namespace

ReadResult ReadPng(std::FILE* file, const std::string& path, const ReadOptions& options) {
    PngReader reader;
    if (reader.endInfo == nullptr) throw FileError("out of memory reading " + path);
    ReadState state;
    if (!DecodePng(reader.png, reader.info, reader.endInfo, file, reader.context, state, options.headerOnly)) {
        throw FileError(path + ": damaged or unsupported PNG file (" + reader.context.message + ")");
    }
    if (!options.headerOnly) {
        Image& image = state.result.image;
        SplitAlpha(state.buffer.data(), static_cast<size_t>(image.width) * image.height, image.model, image.HasAlpha(),
                   image.pixels.data(), image.alpha.data(), image.alpha16.empty() ? nullptr : image.alpha16.data());
    }
    return std::move(state.result);
}

namespace {

// Rows through png_read_row, for images that are not interlaced.
class PngRows final : public RowReader {
public:
    PngRows(std::FILE* file, std::string path) : file_(file), path_(std::move(path)) {}
    ~PngRows() override {
        if (ownsFile_) std::fclose(file_);
    }
    void TakeFile() { ownsFile_ = true; }

    bool Open() {
        if (reader_.endInfo == nullptr) throw FileError("out of memory reading " + path_);
        ReadState state;
        if (!DecodePng(reader_.png, reader_.info, reader_.endInfo, file_, reader_.context, state, true)) Damaged();
        header_ = std::move(state.result);
        const Image& image = header_.image;
        if (!PlausibleSize(file_, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height),
                           header_.description.bitsPerSample, header_.description.samplesPerPixel)) {
            std::snprintf(reader_.context.message, sizeof reader_.context.message,
                          "the file is too short for its image");
            Damaged();
        }
        if (png_get_interlace_type(reader_.png, reader_.info) != PNG_INTERLACE_NONE) return false;
        rowBytes_ = png_get_rowbytes(reader_.png, reader_.info);
        header_.description.hasAlpha = (png_get_color_type(reader_.png, reader_.info) & PNG_COLOR_MASK_ALPHA) != 0;
        return true;
    }

    void Read(int32_t count, uint8_t* colour, uint8_t* alpha, uint16_t* alpha16) override {
        buffer_.resize(rowBytes_ * static_cast<size_t>(count));
        if (!DecodeRows(reader_.png, reader_.context, buffer_.data(), rowBytes_, count)) Damaged();
        const Image& image = header_.image;
        SplitAlpha(buffer_.data(), static_cast<size_t>(image.width) * count, image.model, header_.description.hasAlpha,
                   colour, alpha, alpha16);
        read_ += count;
        // Reading to the end checks the trailing chunks, so a file cut short after its pixels is refused too.
        if (read_ == image.height && !FinishDecoding(reader_.png, reader_.endInfo, reader_.context)) Damaged();
    }

private:
    [[noreturn]] void Damaged() {
        throw FileError(path_ + ": damaged or unsupported PNG file (" + reader_.context.message + ")");
    }

    std::FILE* file_;
    bool ownsFile_ = false;
    std::string path_;
    PngReader reader_;
    size_t rowBytes_ = 0;
    int32_t read_ = 0;
    std::vector<uint8_t> buffer_;
};

}  // namespace

std::unique_ptr<RowReader> OpenPngRows(std::FILE* file, const std::string& path) {
    auto rows = std::make_unique<PngRows>(file, path);
    if (!rows->Open()) return nullptr;
    rows->TakeFile();
    return rows;
}

ReadResult ReadPng(std::FILE* file, const std::string& path) {
    return ReadPng(file, path, ReadOptions{});
}

void WritePng(std::FILE* file, Rows& image, const Metadata& metadata, const WriteOptions& options) {
    {
        PngWriter writer;
        if (writer.info == nullptr) throw FileError("out of memory writing PNG");
        std::vector<png_text> texts;
        if (!EncodeHeader(writer.png, writer.info, file, writer.context, image, metadata, texts)) {
            throw FileError(std::string("cannot write PNG (") + writer.context.message + ")");
        }
    }
    WritePngImageData(file, image, options.pngLevel.value_or(kDefaultPngLevel), options.threads);
    for (const std::string& chunk : metadata.png.trailing)
        WritePngChunk(file, chunk.substr(0, 4), reinterpret_cast<const uint8_t*>(chunk.data()) + 4, chunk.size() - 4);
    static const uint8_t kEnd[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    if (std::fwrite(kEnd, 1, sizeof kEnd, file) != sizeof kEnd) throw FileError("cannot write PNG (write error)");
}

void WritePng(std::FILE* file, const Image& image) {
    ImageRows rows(image);
    WritePng(file, rows, Metadata{}, WriteOptions{});
}

}  // namespace qvk
