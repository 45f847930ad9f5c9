// TIFF through libtiff: 8- and 16-bit gray, RGB, CMYK and 8-bit CIE L*a*b*, 1-bit gray and palettes
// converted, strips or tiles, contiguous or separate planes, and an extra alpha sample as the mask.
// libtiff's messages go to a per-file handler that keeps the first error, so nothing is printed and a
// failure becomes one line.
#include <tiffio.h>
#include <unistd.h>

#include <cstdarg>
#include <cstring>
#include <memory>

#include "ImageFiles.h"
#include "RowReader.h"
#include "TiffExif.h"
#include "TiffSupport.h"

namespace qvk {

int OnTiffError(TIFF*, void* userData, const char* module, const char* format, va_list arguments) {
    auto* messages = static_cast<TiffMessages*>(userData);
    if (messages->firstError.empty()) {
        char text[300];
        std::vsnprintf(text, sizeof text, format, arguments);
        messages->firstError = text;
        if (module != nullptr && *module != '\0') messages->firstError = std::string(module) + ": " + text;
    }
    return 1;  // handled: libtiff's global handler, which prints, is not called
}

int OnTiffWarning(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

TiffHandle OpenTiff(std::FILE* file, const char* mode, TiffMessages& messages) {
    std::fflush(file);
    const int descriptor = dup(fileno(file));  // libtiff closes the descriptor it is given
    if (descriptor < 0) return nullptr;
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, OnTiffError, &messages);
    TIFFOpenOptionsSetWarningHandlerExtR(options, OnTiffWarning, nullptr);
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, kMaxSingleTiffAllocation);
    TiffHandle tiff(TIFFFdOpenExt(descriptor, "", mode, options));
    TIFFOpenOptionsFree(options);
    if (!tiff) close(descriptor);
    return tiff;
}

namespace {

// The samples of a whole image as the file stores them: one plane of interleaved samples (contiguous), or
// one plane per sample (separate). Rows are packed to whole bytes.
struct Planes {
    std::vector<ImageBytes> data;  // a whole image's planes when read in memory
    size_t rowBytes = 0;
    int samplesPerPlane = 0;
    int bitsPerSample = 0;

    uint32_t Sample(uint32_t x, uint32_t y, int sample) const {
        const int plane = data.size() == 1 ? 0 : sample;
        const int inPlane = data.size() == 1 ? sample : 0;
        const uint8_t* row = data[plane].data() + rowBytes * y;
        const size_t index = static_cast<size_t>(x) * samplesPerPlane + inPlane;
        switch (bitsPerSample) {
            case 8:
                return row[index];
            case 16: {
                uint16_t value;  // libtiff has already put 16-bit samples in the machine's byte order
                std::memcpy(&value, row + 2 * index, 2);
                return value;
            }
            default: {  // 1, 2 or 4 bits, most significant first
                const size_t bit = index * bitsPerSample;
                const int shift = 8 - bitsPerSample - static_cast<int>(bit % 8);
                return (row[bit / 8] >> shift) & ((1u << bitsPerSample) - 1);
            }
        }
    }
};

[[noreturn]] void Fail(const std::string& path, const std::string& why) {
    throw FileError(path + ": " + why);
}

void ReadPlanes(TIFF* tiff, uint32_t width, uint32_t height, int samples, bool separate, Planes& planes,
                const std::string& path, const TiffMessages& messages) {
    const int planeCount = separate ? samples : 1;
    planes.samplesPerPlane = separate ? 1 : samples;
    planes.rowBytes = (static_cast<size_t>(width) * planes.samplesPerPlane * planes.bitsPerSample + 7) / 8;
    planes.data.assign(planeCount, ImageBytes(planes.rowBytes * height));
    auto damaged = [&]() {
        Fail(path, "damaged TIFF file (" + (messages.firstError.empty() ? "read error" : messages.firstError) + ")");
    };
    if (!TIFFIsTiled(tiff)) {
        if (static_cast<size_t>(TIFFScanlineSize64(tiff)) != planes.rowBytes) damaged();
        for (int plane = 0; plane < planeCount; ++plane) {
            for (uint32_t y = 0; y < height; ++y) {
                uint8_t* row = planes.data[plane].data() + planes.rowBytes * y;
                if (TIFFReadScanline(tiff, row, y, static_cast<uint16_t>(plane)) < 0) damaged();
            }
        }
        return;
    }
    // Tiles: whole bytes per sample only (the tool does not place packed bits at tile offsets).
    if (planes.bitsPerSample % 8 != 0) Fail(path, "tiled TIFF files of fewer than 8 bits per sample are not supported");
    uint32_t tileWidth = 0, tileHeight = 0;
    TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tileWidth);
    TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileHeight);
    const size_t pixelBytes = static_cast<size_t>(planes.samplesPerPlane) * planes.bitsPerSample / 8;
    const size_t tileRowBytes = pixelBytes * tileWidth;
    if (tileWidth == 0 || tileHeight == 0 || static_cast<size_t>(TIFFTileSize64(tiff)) != tileRowBytes * tileHeight) {
        damaged();
    }
    // Tiles may reach past the image (writers pad the last ones), and only the rows inside it are decoded.
    // A tile far larger than the image is refused before its buffer is taken: a few hundred bytes of header
    // could otherwise ask for gigabytes.
    const uint32_t tileRows = std::min(tileHeight, height);
    const size_t planeBytes = planes.rowBytes * height;
    if (tileRowBytes / 4 > planes.rowBytes + 4096 || tileRowBytes * tileRows / 4 > planeBytes + (size_t{1} << 20)) {
        Fail(path, "damaged TIFF file (tiles of " + std::to_string(tileWidth) + " x " + std::to_string(tileHeight) +
                       " pixels for an image of " + std::to_string(width) + " x " + std::to_string(height) + ")");
    }
    std::vector<uint8_t> tile(tileRowBytes * tileRows);
    for (int plane = 0; plane < planeCount; ++plane) {
        for (uint32_t top = 0; top < height; top += tileHeight) {
            for (uint32_t left = 0; left < width; left += tileWidth) {
                const uint32_t rows = std::min(tileHeight, height - top);
                const ttile_t index = TIFFComputeTile(tiff, left, top, 0, static_cast<uint16_t>(plane));
                if (TIFFReadEncodedTile(tiff, index, tile.data(), static_cast<tmsize_t>(tileRowBytes * rows)) < 0)
                    damaged();
                const size_t bytes = pixelBytes * std::min(tileWidth, width - left);
                for (uint32_t r = 0; r < rows; ++r) {
                    std::memcpy(planes.data[plane].data() + planes.rowBytes * (top + r) + pixelBytes * left,
                                tile.data() + tileRowBytes * r, bytes);
                }
            }
        }
    }
}

const char* LayoutOf(uint16_t photometric) {
    switch (photometric) {
        case PHOTOMETRIC_MINISBLACK:
        case PHOTOMETRIC_MINISWHITE:
            return "gray";
        case PHOTOMETRIC_RGB:
            return "RGB";
        case PHOTOMETRIC_SEPARATED:
            return "CMYK";
        case PHOTOMETRIC_CIELAB:
        case PHOTOMETRIC_ICCLAB:
            return "CIE L*a*b*";
        case PHOTOMETRIC_PALETTE:
            return "palette";
        case PHOTOMETRIC_YCBCR:
            return "YCbCr";
        default:
            return "unknown";
    }
}

// The tags that describe the page besides its samples; what cannot be kept is said in `description`.
void ReadTags(TIFF* t, Metadata& metadata, FileDescription& description) {
    uint32_t iccLength = 0;
    void* icc = nullptr;
    if (TIFFGetField(t, TIFFTAG_ICCPROFILE, &iccLength, &icc) && icc != nullptr) {
        const auto* bytes = static_cast<const uint8_t*>(icc);
        metadata.icc.assign(bytes, bytes + iccLength);
    }
    uint32_t xmpLength = 0;
    void* xmp = nullptr;
    if (TIFFGetField(t, TIFFTAG_XMLPACKET, &xmpLength, &xmp) && xmp != nullptr) {
        metadata.xmp.assign(static_cast<const char*>(xmp), xmpLength);
    }
    float x = 0, y = 0;
    uint16_t unit = RESUNIT_INCH;
    if (TIFFGetField(t, TIFFTAG_XRESOLUTION, &x) && TIFFGetField(t, TIFFTAG_YRESOLUTION, &y) && x > 0 && y > 0) {
        TIFFGetFieldDefaulted(t, TIFFTAG_RESOLUTIONUNIT, &unit);
        metadata.resolution = Resolution{x, y,
                                         unit == RESUNIT_CENTIMETER ? ResolutionUnit::Centimetre
                                         : unit == RESUNIT_NONE     ? ResolutionUnit::None
                                                                    : ResolutionUnit::Inch};
    }
    uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(t, TIFFTAG_ORIENTATION, &orientation);
    metadata.orientation = orientation >= 1 && orientation <= 8 ? orientation : 1;
    uint16_t compression = COMPRESSION_NONE, predictor = PREDICTOR_NONE;
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
    // Only the codecs that know the tag have it: asking an uncompressed page raises an error in libtiff,
    // which would stand in for the file's real fault later.
    if (TIFFFindField(t, TIFFTAG_PREDICTOR, TIFF_ANY) != nullptr) TIFFGetField(t, TIFFTAG_PREDICTOR, &predictor);
    metadata.tiffCompression = compression;
    metadata.tiffPredictor = predictor;
    int tooLarge = 0;
    metadata.exif = ReadTiffExif(t, tooLarge);
    if (tooLarge > 0) {
        description.dropped = std::to_string(tooLarge) + " EXIF field" + (tooLarge > 1 ? "s" : "") +
                              " past the 65000 bytes an EXIF block holds left out";
    }
}

}  // namespace

namespace {

// One page of a TIFF file, opened: its layout and the model it maps to.
struct TiffPage {
    std::string path;
    TiffMessages messages;
    TiffHandle tiff;
    ReadResult header;  // the description and metadata; the image's size and model without pixels
    uint32_t width = 0, height = 0;
    uint16_t bits = 1, samples = 1, photometric = 0, planar = PLANARCONFIG_CONTIG;
    int colourSamples = 0;
    int32_t model = 0;
    bool hasAlpha = false, premultiplied = false;
    uint16_t* paletteRed = nullptr;
    uint16_t* paletteGreen = nullptr;
    uint16_t* paletteBlue = nullptr;
};

// Opens page `options.page` and checks that it maps to a model; everything but the pixels.
void OpenPage(TiffPage& page, std::FILE* file, const std::string& path, const ReadOptions& options) {
    page.path = path;
    TiffMessages& messages = page.messages;
    page.tiff = OpenTiff(
        file, "rm", messages);  // read, not mapped: a mapped file counts in full against the memory of a streaming run
    if (!page.tiff)
        Fail(path, "damaged TIFF file (" + (messages.firstError.empty() ? "cannot open" : messages.firstError) + ")");
    TIFF* t = page.tiff.get();
    // Counting walks the chain of directories; one that cannot be read (a cut file) is an error, not the end
    // of the chain, so pages are never dropped unsaid.
    messages.firstError.clear();
    const tdir_t pages = TIFFNumberOfDirectories(t);
    if (!messages.firstError.empty()) {
        Fail(path,
             "damaged TIFF file (page " + std::to_string(pages + 1) + " cannot be read: " + messages.firstError + ")");
    }
    if (options.page >= static_cast<int32_t>(pages)) {
        Fail(path, "has " + std::to_string(pages) + " page" + (pages == 1 ? "" : "s") + ", no page " +
                       std::to_string(options.page + 1));
    }
    if (options.page > 0 && !TIFFSetDirectory(t, static_cast<tdir_t>(options.page))) {
        Fail(path, "damaged TIFF file (page " + std::to_string(options.page + 1) + " cannot be read)");
    }

    uint32_t& width = page.width;
    uint32_t& height = page.height;
    uint16_t& bits = page.bits;
    uint16_t& samples = page.samples;
    uint16_t& photometric = page.photometric;
    uint16_t& planar = page.planar;
    uint16_t format = SAMPLEFORMAT_UINT;
    uint16_t inkSet = INKSET_CMYK, compression = COMPRESSION_NONE;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(t, TIFFTAG_INKSET, &inkSet);
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
    if (!TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric))
        Fail(path, "TIFF file without a photometric interpretation");
    uint16_t extraCount = 0;
    uint16_t* extraKinds = nullptr;
    TIFFGetField(t, TIFFTAG_EXTRASAMPLES, &extraCount, &extraKinds);

    ReadResult& result = page.header;
    FileDescription& description = result.description;
    description.format = Format::Tiff;
    description.bitsPerSample = bits;
    description.samplesPerPixel = samples;
    description.layout = LayoutOf(photometric);
    description.pages = static_cast<int32_t>(pages);
    CheckImageSize(width, height, "the TIFF image");
    ReadTags(t, result.metadata, description);

    const std::string supported =
        " (qvk reads 8- and 16-bit gray, RGB and CMYK, 8-bit CIE L*a*b*, 1-bit gray and palette TIFF files)";
    if (format != SAMPLEFORMAT_UINT && format != SAMPLEFORMAT_VOID) {
        Fail(path, "TIFF samples that are not unsigned integers are not supported" + supported);
    }
    int& colourSamples = page.colourSamples;
    int32_t& model = page.model;
    switch (photometric) {
        case PHOTOMETRIC_MINISBLACK:
        case PHOTOMETRIC_MINISWHITE:
            colourSamples = 1;
            model = bits == 16 ? kGray16 : (bits == 8 || bits == 1) ? kGray8 : 0;
            if (bits == 1) description.conversion = "1-bit gray expanded to 8 bits";
            break;
        case PHOTOMETRIC_RGB:
            colourSamples = 3;
            model = bits == 16 ? kRgb16 : bits == 8 ? kRgb8 : 0;
            break;
        case PHOTOMETRIC_SEPARATED:
            colourSamples = 4;
            if (inkSet != INKSET_CMYK) Fail(path, "TIFF inks other than CMYK are not supported" + supported);
            model = bits == 16 ? kCmyk16 : bits == 8 ? kCmyk8 : 0;
            break;
        case PHOTOMETRIC_CIELAB:
        case PHOTOMETRIC_ICCLAB:
            colourSamples = 3;
            model = bits == 8 ? kLab8 : 0;
            break;
        case PHOTOMETRIC_PALETTE:
            colourSamples = 1;
            model = (bits == 1 || bits == 2 || bits == 4 || bits == 8) ? kRgb8 : 0;
            description.conversion = "palette expanded to RGB";
            break;
        case PHOTOMETRIC_YCBCR:
            // Only JPEG-compressed YCbCr is common; libjpeg converts it to RGB for us.
            if (compression != COMPRESSION_JPEG || bits != 8) break;
            TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
            colourSamples = 3;
            model = kRgb8;
            description.conversion = "YCbCr converted to RGB";
            break;
        default:
            break;
    }
    if (model == 0 || samples < colourSamples || samples > colourSamples + 4) {
        Fail(path, std::string("TIFF of ") + std::to_string(bits) + "-bit " + LayoutOf(photometric) + " with " +
                       std::to_string(samples) + " samples per pixel is not supported" + supported);
    }
    // The first extra sample is the alpha, also when it is marked unspecified (as other readers take it);
    // further extra samples cannot be kept, and reading says so.
    const bool hasAlpha = page.hasAlpha = samples > colourSamples;
    const bool premultiplied = page.premultiplied =
        hasAlpha && extraCount > 0 && extraKinds[0] == EXTRASAMPLE_ASSOCALPHA;
    if (hasAlpha && (extraCount == 0 || extraKinds[0] == EXTRASAMPLE_UNSPECIFIED)) {
        description.conversion = "the unspecified extra sample taken as alpha";
    }
    if (samples > colourSamples + 1) {
        description.dropped = std::to_string(samples - colourSamples - 1) + " extra sample" +
                              (samples - colourSamples > 2 ? "s" : "") + " after the alpha dropped" +
                              (description.dropped.empty() ? "" : "; " + description.dropped);
    }
    description.hasAlpha = hasAlpha;
    if (hasAlpha) description.layout += " + alpha";  // as a PNG's colour type says it
    if (photometric == PHOTOMETRIC_PALETTE && samples != 1)
        Fail(path, "palette TIFF with extra samples is not supported");
    if (premultiplied) description.conversion = "premultiplied colour divided by its alpha";
    if (photometric == PHOTOMETRIC_CIELAB) description.conversion = "a* and b* offset by 128, as unsigned samples";

    if (photometric == PHOTOMETRIC_PALETTE &&
        !TIFFGetField(t, TIFFTAG_COLORMAP, &page.paletteRed, &page.paletteGreen, &page.paletteBlue)) {
        Fail(path, "palette TIFF without a colour map");
    }
    result.image.width = static_cast<int32_t>(width);
    result.image.height = static_cast<int32_t>(height);
    result.image.model = model;
}

// Rows 0 .. count - 1 of `planes` in the model's layout: colour into `colour`, alpha into `alpha8` (and the
// 16-bit alpha into `alpha16` unless it is null) when the page has one.
void ConvertRows(const TiffPage& page, const Planes& planes, uint32_t count, uint8_t* colour, uint8_t* alpha8,
                 uint16_t* alpha16) {
    const uint32_t width = page.width;
    const uint16_t bits = page.bits, photometric = page.photometric;
    const int32_t model = page.model;
    const bool hasAlpha = page.hasAlpha, premultiplied = page.premultiplied;
    const int colourSamples = page.colourSamples;
    const uint16_t *paletteRed = page.paletteRed, *paletteGreen = page.paletteGreen, *paletteBlue = page.paletteBlue;
    // Samples stored as the model has them, interleaved: copied, the alpha split off.
    const bool plain = (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_RGB ||
                        photometric == PHOTOMETRIC_SEPARATED) &&
                       (bits == 8 || bits == 16) && planes.data.size() == 1 && !premultiplied;
    if (plain) {
        const size_t sample = bits / 8;
        const size_t colourBytes = BytesPerPixel(model);
        const size_t pixelBytes = sample * page.samples;
        for (uint32_t y = 0; y < count; ++y) {
            const uint8_t* in = planes.data[0].data() + planes.rowBytes * y;
            uint8_t* out = colour + colourBytes * width * y;
            if (pixelBytes == colourBytes) {
                std::memcpy(out, in, colourBytes * width);
                continue;
            }
            for (uint32_t x = 0; x < width; ++x)
                std::memcpy(out + colourBytes * x, in + pixelBytes * x, colourBytes);
            if (!hasAlpha) continue;
            const size_t row = static_cast<size_t>(width) * y;
            for (uint32_t x = 0; x < width; ++x) {
                const uint8_t* a = in + pixelBytes * x + colourBytes;
                if (sample == 1) {
                    alpha8[row + x] = *a;
                    continue;
                }
                uint16_t value;
                std::memcpy(&value, a, 2);
                if (alpha16 != nullptr) alpha16[row + x] = value;
                alpha8[row + x] = MaskOf16BitAlpha(value);
            }
        }
        return;
    }
    const int channels = Channels(model);
    const uint32_t maximum = (1u << bits) - 1;
    const size_t rowBytes = static_cast<size_t>(width) * BytesPerPixel(model);
    for (uint32_t y = 0; y < count; ++y) {
        uint8_t* out = colour + rowBytes * y;
        for (uint32_t x = 0; x < width; ++x) {
            uint32_t value[4];
            if (photometric == PHOTOMETRIC_PALETTE) {
                const uint32_t index = planes.Sample(x, y, 0);
                value[0] = To8Bits(paletteRed[index]);
                value[1] = To8Bits(paletteGreen[index]);
                value[2] = To8Bits(paletteBlue[index]);
            } else {
                for (int c = 0; c < channels; ++c)
                    value[c] = planes.Sample(x, y, c);
            }
            if (photometric == PHOTOMETRIC_MINISWHITE) value[0] = maximum - value[0];
            if (bits == 1 && photometric != PHOTOMETRIC_PALETTE) value[0] *= 255;
            // CIELAB stores a* and b* as signed bytes; the engine filters unsigned samples, so they are
            // moved to the offset form (0 at 128), which filters continuously across zero.
            if (photometric == PHOTOMETRIC_CIELAB) {
                value[1] ^= 0x80;
                value[2] ^= 0x80;
            }
            uint32_t alpha = maximum;
            if (hasAlpha) alpha = planes.Sample(x, y, colourSamples);
            if (premultiplied) {
                for (int c = 0; c < channels; ++c) {
                    value[c] = alpha == 0 ? 0 : std::min(maximum, (value[c] * maximum + alpha / 2) / alpha);
                }
            }
            for (int c = 0; c < channels; ++c) {
                if (bits == 16) {
                    const uint16_t sample = static_cast<uint16_t>(value[c]);
                    std::memcpy(out + 2 * (static_cast<size_t>(x) * channels + c), &sample, 2);
                } else {
                    out[static_cast<size_t>(x) * channels + c] = static_cast<uint8_t>(value[c]);
                }
            }
            if (hasAlpha) {
                const size_t i = static_cast<size_t>(y) * width + x;
                if (bits == 16) {
                    if (alpha16 != nullptr) alpha16[i] = static_cast<uint16_t>(alpha);
                    alpha8[i] = MaskOf16BitAlpha(static_cast<uint16_t>(alpha));
                } else {
                    alpha8[i] = static_cast<uint8_t>(alpha);
                }
            }
        }
    }
}

}  // namespace

ReadResult ReadTiff(std::FILE* file, const std::string& path, const ReadOptions& options) {
    TiffPage page;
    OpenPage(page, file, path, options);
    if (options.headerOnly) return std::move(page.header);
    CheckImageSizeInMemory(page.width, page.height, "the TIFF image");
    Planes planes;
    planes.bitsPerSample = page.bits;
    ReadPlanes(page.tiff.get(), page.width, page.height, page.samples, page.planar == PLANARCONFIG_SEPARATE, planes,
               path, page.messages);
    ReadResult result = std::move(page.header);
    Image& image = result.image;
    image = Image(static_cast<int32_t>(page.width), static_cast<int32_t>(page.height), page.model, page.hasAlpha);
    if (page.hasAlpha && page.bits == 16) image.alpha16.resize(image.alpha.size());
    ConvertRows(page, planes, page.height, image.pixels.data(), image.alpha.data(),
                image.alpha16.empty() ? nullptr : image.alpha16.data());
    return result;
}

ReadResult ReadTiff(std::FILE* file, const std::string& path) {
    return ReadTiff(file, path, ReadOptions{});
}

namespace {

// Strips of interleaved samples (or of one sample) are read scanline by scanline, in order.
class TiffRows final : public RowReader {
public:
    TiffRows(std::FILE* file, const std::string& path, int32_t pageNumber) : file_(file) {
        ReadOptions options;
        options.page = pageNumber;
        OpenPage(page_, file, path, options);
        header_ = page_.header;
        planes_.bitsPerSample = page_.bits;
        planes_.samplesPerPlane = page_.samples;
        planes_.rowBytes = (static_cast<size_t>(page_.width) * page_.samples * page_.bits + 7) / 8;
        // Rows stored exactly as the model has them are read straight into the caller's buffer.
        direct_ = (page_.photometric == PHOTOMETRIC_MINISBLACK || page_.photometric == PHOTOMETRIC_RGB ||
                   page_.photometric == PHOTOMETRIC_SEPARATED) &&
                  (page_.bits == 8 || page_.bits == 16) && page_.samples == page_.colourSamples;
    }
    ~TiffRows() override {
        if (ownsFile_) std::fclose(file_);
    }

    bool Streams() const override {
        TIFF* t = page_.tiff.get();
        return !TIFFIsTiled(t) && (page_.planar == PLANARCONFIG_CONTIG || page_.samples == 1) &&
               static_cast<size_t>(TIFFScanlineSize64(t)) == planes_.rowBytes;
    }
    void TakeFile() { ownsFile_ = true; }

    void Read(int32_t count, uint8_t* colour, uint8_t* alpha, uint16_t* alpha16) override {
        uint8_t* into = colour;
        if (!direct_) {
            planes_.data.resize(1);
            planes_.data[0].resize(planes_.rowBytes * static_cast<size_t>(count));
            into = planes_.data[0].data();
        }
        for (int32_t i = 0; i < count; ++i) {
            if (TIFFReadScanline(page_.tiff.get(), into + planes_.rowBytes * i, next_++, 0) < 0) {
                Fail(page_.path, "damaged TIFF file (" +
                                     (page_.messages.firstError.empty() ? "read error" : page_.messages.firstError) +
                                     ")");
            }
        }
        if (!direct_) ConvertRows(page_, planes_, static_cast<uint32_t>(count), colour, alpha, alpha16);
    }

private:
    std::FILE* file_;
    bool ownsFile_ = false;
    TiffPage page_;
    Planes planes_;
    bool direct_ = false;
    uint32_t next_ = 0;
};

}  // namespace

std::unique_ptr<RowReader> OpenTiffRows(std::FILE* file, const std::string& path, int32_t page) {
    auto rows = std::make_unique<TiffRows>(file, path, page);
    if (!rows->Streams()) return nullptr;
    rows->TakeFile();
    return rows;
}

}  // namespace qvk
