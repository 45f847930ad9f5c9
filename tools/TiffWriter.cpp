// Writing TIFF pages: every strip is compressed on its own, so the strips of a page are compressed on all
// threads, each by libtiff's own codec in a small TIFF in memory, and written raw into the file in order.
#include <algorithm>
#include <cstring>

#include "ImageFiles.h"
#include "Parallel.h"
#include "TiffExif.h"
#include "TiffSupport.h"

namespace qvk {

// Turns pages of image rows into a TIFF file. A caller gets a TiffOutput from OpenTiffOutput,
// calls AddTiffPage once per page in file order, and ends with FinishTiff, the step that reports
// errors found on closing. AddTiffPage fixes a PageLayout, and the same layout describes both the
// page and the in-memory TIFFs in which CompressedStrip encodes, so the raw bytes copied across
// match the page's tags. FileRows prepares the samples of a strip, and libtiff failures leave as a
// FileError carrying the first message libtiff gave.
struct TiffOutput {
    std::FILE* file = nullptr;
    // Declared before the handle so that it is destroyed after it: closing a TIFF can still report
    // an error here.
    TiffMessages messages;
    TiffHandle tiff;  // opened with the first page
};

namespace {

// Some failures come without a message from libtiff; the text then falls back to "write error".
[[noreturn]] void Failed(const TiffMessages& messages) {
    throw FileError("cannot write TIFF (" + (messages.firstError.empty() ? "write error" : messages.firstError) + ")");
}

// A growable file in memory for libtiff's client interface.
struct MemoryFile {
    // The file's size is the vector's size; position may lie beyond it after a seek, as in a real
    // file.
    std::vector<uint8_t> bytes;
    toff_t position = 0;
};
// Reads short at the end of the data: with 100 bytes held and position 90, a request for 20 copies
// 10 and returns 10.
tmsize_t MemoryRead(thandle_t handle, void* data, tmsize_t size) {
    auto* file = static_cast<MemoryFile*>(handle);
    const toff_t available = file->position < file->bytes.size() ? file->bytes.size() - file->position : 0;
    const tmsize_t count = static_cast<tmsize_t>(std::min<toff_t>(available, static_cast<toff_t>(size)));
    std::memcpy(data, file->bytes.data() + file->position, static_cast<size_t>(count));
    file->position += static_cast<toff_t>(count);
    return count;
}
// Grows the file only when the write ends past it, so rewriting an earlier header or table keeps
// what follows. A gap left by a seek is filled with zeros by resize: 8 bytes held, position 10 and
// a write of 4 give 14 bytes, with bytes 8 and 9 zero.
tmsize_t MemoryWrite(thandle_t handle, void* data, tmsize_t size) {
    auto* file = static_cast<MemoryFile*>(handle);
    if (file->position + static_cast<toff_t>(size) > file->bytes.size())
        file->bytes.resize(file->position + static_cast<toff_t>(size));
    std::memcpy(file->bytes.data() + file->position, data, static_cast<size_t>(size));
    file->position += static_cast<toff_t>(size);
    return size;
}
// SEEK_SET needs no branch, as the offset is then already absolute. Seeking does not grow the
// file; the next write does.
toff_t MemorySeek(thandle_t handle, toff_t offset, int whence) {
    auto* file = static_cast<MemoryFile*>(handle);
    if (whence == SEEK_CUR) offset += file->position;
    if (whence == SEEK_END) offset += file->bytes.size();
    file->position = offset;
    return offset;
}
// Nothing to release: the MemoryFile belongs to CompressedStrip and outlives the TIFF handle.
int MemoryClose(thandle_t) {
    return 0;
}
toff_t MemorySize(thandle_t handle) {
    return static_cast<MemoryFile*>(handle)->bytes.size();
}

// The defaults describe 8-bit grey without alpha; AddTiffPage overrides what the colour model and
// options change.
struct PageLayout {
    uint32_t width = 0;
    uint16_t bits = 8;
    uint16_t samples = 1;
    uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    uint16_t compression = COMPRESSION_ADOBE_DEFLATE;
    uint16_t predictor = PREDICTOR_HORIZONTAL;
    bool alpha = false;
    bool cmyk = false;
};

// Used for the real page and for each strip's in-memory TIFF, which differ only in height and
// rowsPerStrip. A tag that affects encoding must be set here, not in AddTiffPage alone, or the
// strips would be encoded differently from what the page declares.
void SetLayout(TIFF* t, const PageLayout& layout, uint32_t height, uint32_t rowsPerStrip) {
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, layout.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, layout.bits);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, layout.samples);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, layout.photometric);
    if (layout.cmyk) TIFFSetField(t, TIFFTAG_INKSET, INKSET_CMYK);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
    TIFFSetField(t, TIFFTAG_COMPRESSION, layout.compression);
    // Has to follow the compression tag: libtiff knows the predictor tag only once a codec that
    // supports it is selected.
    if (layout.predictor != PREDICTOR_NONE) TIFFSetField(t, TIFFTAG_PREDICTOR, layout.predictor);
    if (layout.alpha) {
        const uint16_t kinds[1] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, kinds);
    }
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
}

// Rows y0 .. y0 + rows - 1 of `image` as the file stores them: interleaved with the alpha, CIE L*a*b*'s
// a* and b* back to signed.
void FileRows(Rows& image, int32_t y0, int32_t rows, std::vector<uint8_t>& out) {
    const int sample = BytesPerSample(image.model);
    const size_t colourBytes = BytesPerPixel(image.model);
    const size_t pixelBytes = colourBytes + (image.hasAlpha ? sample : 0);
    const size_t width = static_cast<size_t>(image.width);
    // The caller's buffer is resized to exactly these rows, so its size is also the byte count
    // handed to libtiff.
    out.resize(pixelBytes * width * static_cast<size_t>(rows));
    for (int32_t r = 0; r < rows; ++r) {
        const Rows::Row source = image.Get(y0 + r);
        const uint8_t* in = source.colour;
        uint8_t* row = out.data() + pixelBytes * width * static_cast<size_t>(r);
        // Without alpha or Lab conversion the stored row equals the source row, so one copy does
        // it.
        if (!image.hasAlpha && image.model != kLab8) {
            std::memcpy(row, in, colourBytes * width);
            continue;
        }
        for (size_t x = 0; x < width; ++x) {
            uint8_t* pixel = row + pixelBytes * x;
            std::memcpy(pixel, in + colourBytes * x, colourBytes);
            if (image.model == kLab8) {
                // Flipping the top bit takes 128 off the offset form: 128 becomes 0, 200 (0xC8)
                // becomes 72 (0x48), and 0 becomes 0x80, which is -128 as a signed byte.
                pixel[1] ^= 0x80;
                pixel[2] ^= 0x80;
            }
            if (!image.hasAlpha) continue;
            if (sample == 1) {
                pixel[colourBytes] = source.alpha[x];
            } else {
                // All samples of a pixel share one depth, so 8-bit alpha beside 16-bit colour is
                // widened when the source has no 16-bit alpha.
                const uint16_t wide = source.alpha16 == nullptr ? To16Bits(source.alpha[x]) : source.alpha16[x];
                std::memcpy(pixel + colourBytes, &wide, 2);
            }
        }
    }
}

// One strip compressed by libtiff's codec: a one-strip TIFF written in memory, its strip's bytes taken out.
std::vector<uint8_t> CompressedStrip(const PageLayout& layout, uint32_t rows, std::vector<uint8_t>& data) {
    // Both locals must precede the handle: destroying it closes the TIFF, which may still write to
    // memory and report to messages.
    MemoryFile memory;
    TiffMessages messages;
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, OnTiffError, &messages);
    TIFFOpenOptionsSetWarningHandlerExtR(options, OnTiffWarning, nullptr);
    TiffHandle tiff(TIFFClientOpenExt("strip", "w", &memory, MemoryRead, MemoryWrite, MemorySeek, MemoryClose,
                                      MemorySize, nullptr, nullptr, options));
    // The options are needed only during the open call; libtiff keeps its own copy of the
    // handlers.
    TIFFOpenOptionsFree(options);
    if (!tiff) Failed(messages);
    SetLayout(tiff.get(), layout, rows, rows);
    if (TIFFWriteEncodedStrip(tiff.get(), 0, data.data(), static_cast<tmsize_t>(data.size())) < 0) Failed(messages);
    // Both arrays belong to libtiff and are valid only while the handle is open. The strip is
    // copied out before the locals are destroyed, and the range is checked against the bytes
    // actually held first.
    uint64_t* offsets = nullptr;
    uint64_t* counts = nullptr;
    if (!TIFFGetField(tiff.get(), TIFFTAG_STRIPOFFSETS, &offsets) ||
        !TIFFGetField(tiff.get(), TIFFTAG_STRIPBYTECOUNTS, &counts) || offsets[0] + counts[0] > memory.bytes.size()) {
        Failed(messages);
    }
    return std::vector<uint8_t>(memory.bytes.begin() + static_cast<std::ptrdiff_t>(offsets[0]),
                                memory.bytes.begin() + static_cast<std::ptrdiff_t>(offsets[0] + counts[0]));
}

// Codecs other than these three take no predictor tag. An LZW input without a predictor stays
// without one when written as LZW, but gets the horizontal one when written as Deflate.
uint16_t PredictorFor(uint16_t compression, const Metadata& metadata) {
    if (compression != COMPRESSION_LZW && compression != COMPRESSION_ADOBE_DEFLATE && compression != COMPRESSION_ZSTD)
        return PREDICTOR_NONE;
    // The input's choice when its compression is kept (where it suits integer samples), else the predictor
    // that suits photographs.
    const bool sameCompression = TiffKeptCompression(metadata) == compression;
    if (sameCompression && metadata.tiffPredictor && *metadata.tiffPredictor == PREDICTOR_NONE) return PREDICTOR_NONE;
    return PREDICTOR_HORIZONTAL;
}

}  // namespace

// ZSTD is an optional part of libtiff, so it is asked for at run time.
bool TiffCanWrite(uint16_t compression) {
    return compression == COMPRESSION_NONE || compression == COMPRESSION_LZW ||
           compression == COMPRESSION_ADOBE_DEFLATE || compression == COMPRESSION_PACKBITS ||
           (compression == COMPRESSION_ZSTD && TIFFIsCODECConfigured(COMPRESSION_ZSTD));
}

// Empty when the input names no compression or one that cannot be written here; AddTiffPage then
// falls back to Deflate.
std::optional<uint16_t> TiffKeptCompression(const Metadata& metadata) {
    if (!metadata.tiffCompression) return std::nullopt;
    // The old code of Deflate is written under its registered one.
    const uint16_t input =
        *metadata.tiffCompression == COMPRESSION_DEFLATE ? COMPRESSION_ADOBE_DEFLATE : *metadata.tiffCompression;
    return TiffCanWrite(input) ? std::optional<uint16_t>(input) : std::nullopt;
}

// A code libtiff has no name for is shown by number, as in "compression 60000".
std::string TiffCompressionName(uint16_t compression) {
    const TIFFCodec* codec = TIFFFindCODEC(compression);
    return codec != nullptr && codec->name != nullptr ? codec->name : "compression " + std::to_string(compression);
}

// Nothing is written yet: the TIFF is opened by the first page, whose size decides the format. The
// deleter is a function pointer, so the deletion is compiled here, where TiffOutput is complete.
std::unique_ptr<TiffOutput, void (*)(TiffOutput*)> OpenTiffOutput(std::FILE* file) {
    std::unique_ptr<TiffOutput, void (*)(TiffOutput*)> output(new TiffOutput, [](TiffOutput* o) { delete o; });
    output->file = file;
    return output;
}

void AddTiffPage(TiffOutput& output, Rows& image, const Metadata& metadata, const WriteOptions& options) {
    if (!output.tiff) {
        // Opened with the first page: a file that could pass 4 GiB (its pages uncompressed, with room for the
        // directories) is a BigTIFF, whose offsets are 64-bit; any other stays classic, as most readers want.
        const uint64_t pageBytes = uint64_t(image.width) * uint64_t(image.height) *
                                   (BytesPerPixel(image.model) + (image.hasAlpha ? BytesPerSample(image.model) : 0));
        // The first page's size stands for all of them. Pages of 20000 x 20000 in 8-bit RGB take
        // 1.2 GB each: three (3.6 GB) stay classic, four (4.8 GB) pass the limit of about 4.03 GB
        // and become BigTIFF.
        const bool big =
            pageBytes * uint64_t(std::max(1, metadata.pageCount)) >= (uint64_t{1} << 32) - (uint64_t{1} << 28);
        output.tiff = OpenTiff(output.file, big ? "w8" : "w", output.messages);
        if (!output.tiff) Failed(output.messages);
    }
    TIFF* t = output.tiff.get();
    PageLayout layout;
    const int channels = Channels(image.model);
    layout.width = static_cast<uint32_t>(image.width);
    layout.bits = static_cast<uint16_t>(8 * BytesPerSample(image.model));
    layout.samples = static_cast<uint16_t>(channels + (image.hasAlpha ? 1 : 0));
    layout.alpha = image.hasAlpha;
    layout.cmyk = channels == 4;
    if (channels == 3) layout.photometric = image.model == kLab8 ? PHOTOMETRIC_CIELAB : PHOTOMETRIC_RGB;
    if (channels == 4) layout.photometric = PHOTOMETRIC_SEPARATED;
    // Unless told, a TIFF input's compression is kept when this libtiff writes it; else Deflate.
    const uint16_t compression =
        options.tiffCompression.value_or(TiffKeptCompression(metadata).value_or(COMPRESSION_ADOBE_DEFLATE));
    layout.compression = compression;
    layout.predictor = PredictorFor(compression, metadata);

    // Strips of about 1 MiB uncompressed: many for the threads, few for the directory.
    const size_t rowBytes = static_cast<size_t>(image.width) * BytesPerSample(image.model) * layout.samples;
    // A row of 12000 bytes gives 1048576 / 12000 = 87 rows per strip. A row over 1 MiB would give
    // 0, hence the minimum of 1, and a small image is a single strip.
    const uint32_t rowsPerStrip = static_cast<uint32_t>(
        std::min<size_t>(static_cast<size_t>(image.height), std::max<size_t>(1, (size_t{1} << 20) / rowBytes)));
    // The EXIF sub-directory goes into the file before the page's own directory is begun.
    const ExifDirectories exif = ParseExif(metadata.exif);
    const uint64_t exifOffset = WriteTiffExifDirectory(t, exif);
    SetLayout(t, layout, static_cast<uint32_t>(image.height), rowsPerStrip);
    SetTiffDescriptionTags(t, exif);
    if (exifOffset != 0) TIFFSetField(t, TIFFTAG_EXIFIFD, exifOffset);
    if (!metadata.icc.empty()) {
        TIFFSetField(t, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(metadata.icc.size()), metadata.icc.data());
    }
    if (!metadata.xmp.empty()) {
        TIFFSetField(t, TIFFTAG_XMLPACKET, static_cast<uint32_t>(metadata.xmp.size()), metadata.xmp.data());
    }
    if (metadata.resolution) {
        const Resolution& r = *metadata.resolution;
        TIFFSetField(t, TIFFTAG_XRESOLUTION, static_cast<float>(r.x));
        TIFFSetField(t, TIFFTAG_YRESOLUTION, static_cast<float>(r.y));
        TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT,
                     r.unit == ResolutionUnit::Inch         ? RESUNIT_INCH
                     : r.unit == ResolutionUnit::Centimetre ? RESUNIT_CENTIMETER
                                                            : RESUNIT_NONE);
    }
    if (metadata.pageCount > 1) {
        TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        TIFFSetField(t, TIFFTAG_PAGENUMBER, static_cast<uint16_t>(metadata.pageNumber),
                     static_cast<uint16_t>(metadata.pageCount));
    }

    // Rounded up, so a remainder gets its own strip: 3000 rows at 87 per strip make 35 strips, the
    // last holding 3000 - 34 * 87 = 42 rows.
    const uint32_t strips = (static_cast<uint32_t>(image.height) + rowsPerStrip - 1) / rowsPerStrip;
    const auto rowsOf = [&](uint32_t s) {
        return std::min(rowsPerStrip, static_cast<uint32_t>(image.height) - s * rowsPerStrip);
    };
    if (compression == COMPRESSION_NONE) {  // nothing to compress: straight to the file
        std::vector<uint8_t> data;
        for (uint32_t s = 0; s < strips; ++s) {
            FileRows(image, static_cast<int32_t>(s * rowsPerStrip), static_cast<int32_t>(rowsOf(s)), data);
            if (TIFFWriteEncodedStrip(t, s, data.data(), static_cast<tmsize_t>(data.size())) < 0)
                Failed(output.messages);
            // Released only after the write; later strips start at this row or below it.
            image.Release(static_cast<int32_t>((s + 1) * rowsPerStrip));
        }
    } else {
        // Two strips per thread bound the compressed data held at once: 8 threads take 35 strips
        // as 16, 16 and 3.
        const uint32_t batch = static_cast<uint32_t>(std::max(1, options.threads)) * 2;
        std::vector<std::vector<uint8_t>> compressed;
        for (uint32_t first = 0; first < strips; first += batch) {
            const uint32_t count = std::min(batch, strips - first);
            compressed.assign(count, {});
            // The workers call image.Get concurrently, and each stores only into its own element
            // of compressed.
            ParallelFor(count, options.threads, [&](size_t i) {
                const uint32_t s = first + static_cast<uint32_t>(i);
                std::vector<uint8_t> data;
                FileRows(image, static_cast<int32_t>(s * rowsPerStrip), static_cast<int32_t>(rowsOf(s)), data);
                compressed[i] = CompressedStrip(layout, rowsOf(s), data);
            });
            // One thread writes to the shared handle, in strip order. Raw writing bypasses the
            // codec, as the bytes are already encoded.
            for (uint32_t i = 0; i < count; ++i) {
                if (TIFFWriteRawStrip(t, first + i, compressed[i].data(), static_cast<tmsize_t>(compressed[i].size())) <
                    0)
                    Failed(output.messages);
            }
            image.Release(static_cast<int32_t>((first + count) * rowsPerStrip));
        }
    }
    // Ends the page, after its strips are in the file, and leaves libtiff with a fresh directory
    // for the next one.
    if (!TIFFWriteDirectory(t)) Failed(output.messages);
}

// TIFFClose returns nothing, so a failure while flushing shows only in the messages. The handle is
// released first to avoid a second close, and without pages there is nothing to do.
void FinishTiff(TiffOutput& output) {
    if (!output.tiff) return;
    TIFF* closing = output.tiff.release();
    TIFFClose(closing);
    if (!output.messages.firstError.empty()) Failed(output.messages);
}

void WriteTiff(std::FILE* file, const Image& image) {
    auto output = OpenTiffOutput(file);
    ImageRows rows(image);
    AddTiffPage(*output, rows, Metadata{}, WriteOptions{});
    FinishTiff(*output);
}

}  // namespace qvk
