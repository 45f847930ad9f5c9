// JPEG through libjpeg-turbo: gray, RGB (from YCbCr) and CMYK (also from YCCK). libjpeg reports errors by
// longjmp, so its calls run in frames with only trivially destructible locals, as for PNG. Corrupt-data
// warnings (a file cut short, a damaged entropy segment) are errors here: the decoder would otherwise fill
// in the missing pixels and the tool would filter an image that is not the file.
#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

// clang-format off: jpeglib.h needs FILE and size_t declared before it
#include <jerror.h>
#include <jpeglib.h>
// clang-format on

#include "ImageFiles.h"
#include "JpegSplice.h"
#include "Parallel.h"
#include "RowReader.h"

namespace qvk {
namespace {

// An XMP packet's APP1 segment starts with this namespace name and its 0.
const std::string kXmpSignature("http://ns.adobe.com/xap/1.0/\0", 29);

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

std::atomic<int64_t> decoderMemoryLimit{0};

struct Decompressor {
    JpegError error;
    jpeg_decompress_struct info;
    Decompressor() {
        SetUpErrors(error);
        info.err = &error.manager;
        jpeg_create_decompress(&info);
        const int64_t limit = decoderMemoryLimit.load(std::memory_order_relaxed);
        if (limit > 0) info.mem->max_memory_to_use = static_cast<long>(limit);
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
// The EXIF block (APP1 "Exif\0\0"), the ICC profile (APP2, possibly in pieces), the JFIF density and the
// luma's sampling factors.
bool ReadMarkers(Decompressor& d, Metadata& metadata) {
    if (setjmp(d.error.jump)) return false;
    for (jpeg_saved_marker_ptr marker = d.info.marker_list; marker != nullptr; marker = marker->next) {
        if (marker->marker == JPEG_APP0 + 1 && marker->data_length > 6 && metadata.exif.empty() &&
            std::memcmp(marker->data, "Exif\0\0", 6) == 0) {
            metadata.exif.assign(marker->data + 6, marker->data + marker->data_length);
            metadata.orientation = ExifOrientation(metadata.exif);
        } else if (marker->marker == JPEG_APP0 + 1 && marker->data_length > kXmpSignature.size() &&
                   metadata.xmp.empty() && std::memcmp(marker->data, kXmpSignature.data(), kXmpSignature.size()) == 0) {
            metadata.xmp.assign(marker->data + kXmpSignature.size(), marker->data + marker->data_length);
        } else if (marker->marker == JPEG_APP0 + 13 || marker->marker == JPEG_COM) {
            metadata.jpegMarkers.emplace_back(marker->marker,
                                              std::vector<uint8_t>(marker->data, marker->data + marker->data_length));
        }
    }
    JOCTET* profile = nullptr;
    unsigned int length = 0;
    if (jpeg_read_icc_profile(&d.info, &profile, &length) && profile != nullptr) {
        metadata.icc.assign(profile, profile + length);
    }
    std::free(profile);
    if (d.info.saw_JFIF_marker && d.info.X_density > 0 && d.info.Y_density > 0) {
        metadata.resolution = Resolution{static_cast<double>(d.info.X_density), static_cast<double>(d.info.Y_density),
                                         d.info.density_unit == 1   ? ResolutionUnit::Inch
                                         : d.info.density_unit == 2 ? ResolutionUnit::Centimetre
                                                                    : ResolutionUnit::None};
        // A JFIF header without a unit says 1:1 and nothing more: no resolution to carry over.
        if (d.info.density_unit == 0 && d.info.X_density == 1 && d.info.Y_density == 1) metadata.resolution.reset();
    }
    // Cameras leave the JFIF header out and give the resolution in the EXIF block only.
    if (!metadata.resolution) metadata.resolution = ExifResolution(metadata.exif);
    if (d.info.num_components == 3 && d.info.jpeg_color_space == JCS_YCbCr) {
        metadata.jpegHorizontalSampling = d.info.comp_info[0].h_samp_factor;
        metadata.jpegVerticalSampling = d.info.comp_info[0].v_samp_factor;
    }
    return true;
}

bool DecodeHeader(Decompressor& d, std::FILE* file, FileDescription& description, bool& inverted) {
    if (setjmp(d.error.jump)) return false;
    jpeg_stdio_src(&d.info, file);
    jpeg_save_markers(&d.info, JPEG_APP0 + 14, 0);
    jpeg_save_markers(&d.info, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(&d.info, JPEG_APP0 + 2, 0xFFFF);
    jpeg_save_markers(&d.info, JPEG_APP0 + 13, 0xFFFF);
    jpeg_save_markers(&d.info, JPEG_COM, 0xFFFF);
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

// Every band of an encoded image ends on a row of MCUs, and the image has a restart marker after each row of
// MCUs, on one thread as on many, so that the file's bytes do not depend on the threads (JpegSplice.h).
constexpr size_t kBandChunk = size_t{1} << 16;

// A band's compressed bytes, in memory.
struct BandDestination {
    jpeg_destination_mgr manager;  // first, so libjpeg's pointer to it is a pointer to this
    std::vector<uint8_t>* bytes = nullptr;
};

// Room for kBandChunk bytes after the first `used`; a failed allocation is one of libjpeg's errors.
void GrowBand(j_compress_ptr info, size_t used) {
    auto* band = reinterpret_cast<BandDestination*>(info->dest);
    bool grown = true;
    try {
        band->bytes->resize(used + kBandChunk);
    } catch (const std::bad_alloc&) {
        grown = false;
    }
    if (!grown) ERREXIT1(info, JERR_OUT_OF_MEMORY, 0);
    band->manager.next_output_byte = band->bytes->data() + used;
    band->manager.free_in_buffer = kBandChunk;
}

void StartBand(j_compress_ptr info) {
    GrowBand(info, 0);
}

boolean BandFull(j_compress_ptr info) {
    GrowBand(info, reinterpret_cast<BandDestination*>(info->dest)->bytes->size());
    return TRUE;
}

void EndBand(j_compress_ptr info) {
    auto* band = reinterpret_cast<BandDestination*>(info->dest);
    band->bytes->resize(band->bytes->size() - band->manager.free_in_buffer);
}

// The settings of every band of `image`: its kind, the quality, the sampling, the density, the restarts.
void Configure(jpeg_compress_struct& info, const Rows& image, int32_t rows, const Metadata& metadata,
               const WriteOptions& options) {
    info.image_width = static_cast<JDIMENSION>(image.width);
    info.image_height = static_cast<JDIMENSION>(rows);
    const int channels = Channels(image.model);
    info.input_components = channels;
    info.in_color_space = channels == 1 ? JCS_GRAYSCALE : channels == 3 ? JCS_RGB : JCS_CMYK;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, options.quality, TRUE);
    if (channels == 3) {
        // Told, or the input JPEG's, or libjpeg's 4:2:0.
        int h = metadata.jpegHorizontalSampling.value_or(2), v = metadata.jpegVerticalSampling.value_or(2);
        if (options.jpegSampling) {
            h = *options.jpegSampling == 1 ? 1 : 2;
            v = *options.jpegSampling == 4 ? 2 : 1;
        }
        info.comp_info[0].h_samp_factor = std::min(4, std::max(1, h));
        info.comp_info[0].v_samp_factor = std::min(4, std::max(1, v));
    }
    if (metadata.resolution) {
        const Resolution& r = *metadata.resolution;
        info.density_unit = r.unit == ResolutionUnit::Inch ? 1 : r.unit == ResolutionUnit::Centimetre ? 2 : 0;
        info.X_density = static_cast<UINT16>(std::min(65535.0, std::max(1.0, r.x + 0.5)));
        info.Y_density = static_cast<UINT16>(std::min(65535.0, std::max(1.0, r.y + 0.5)));
    }
    info.restart_in_rows = 1;
}

// Rows [top, top + rows) of `image` into `file`, or into `band` when that is not null; the metadata's
// markers with the first band only. False after a libjpeg error.
bool Encode(Compressor& c, std::FILE* file, BandDestination* band, Rows& image, int32_t top, int32_t rows,
            const Metadata& metadata, const WriteOptions& options, std::vector<uint8_t>& row) {
    if (setjmp(c.error.jump)) return false;
    if (band != nullptr) {
        c.info.dest = &band->manager;
        band->manager.init_destination = StartBand;
        band->manager.empty_output_buffer = BandFull;
        band->manager.term_destination = EndBand;
    } else {
        jpeg_stdio_dest(&c.info, file);
    }
    Configure(c.info, image, rows, metadata, options);
    jpeg_start_compress(&c.info, TRUE);
    if (top == 0 && !metadata.exif.empty() && metadata.exif.size() <= 65533 - 6) {
        std::vector<JOCTET>& exif = row;  // the row buffer is free until the first row
        exif.assign({'E', 'x', 'i', 'f', 0, 0});
        exif.insert(exif.end(), metadata.exif.begin(), metadata.exif.end());
        jpeg_write_marker(&c.info, JPEG_APP0 + 1, exif.data(), static_cast<unsigned>(exif.size()));
    }
    if (top == 0 && !metadata.xmp.empty() && metadata.xmp.size() <= 65533 - kXmpSignature.size()) {
        std::vector<JOCTET>& xmp = row;
        xmp.assign(kXmpSignature.begin(), kXmpSignature.end());
        xmp.insert(xmp.end(), metadata.xmp.begin(), metadata.xmp.end());
        jpeg_write_marker(&c.info, JPEG_APP0 + 1, xmp.data(), static_cast<unsigned>(xmp.size()));
    }
    if (top == 0 && !metadata.icc.empty()) {
        jpeg_write_icc_profile(&c.info, metadata.icc.data(), static_cast<unsigned>(metadata.icc.size()));
    }
    if (top == 0) {
        for (const auto& [marker, data] : metadata.jpegMarkers)
            jpeg_write_marker(&c.info, marker, data.data(), static_cast<unsigned>(data.size()));
    }
    const int channels = Channels(image.model);
    row.resize(static_cast<size_t>(image.width) * channels);
    const bool wide = BytesPerSample(image.model) == 2;
    const size_t count = static_cast<size_t>(image.width) * channels;
    while (c.info.next_scanline < c.info.image_height) {
        const int32_t y = top + static_cast<int32_t>(c.info.next_scanline);
        const uint8_t* in = image.Get(y).colour;
        for (size_t i = 0; i < count; ++i) {  // JPEG holds 8-bit samples: 16-bit ones are rounded to 8 bits
            uint16_t value = in[i];
            if (wide) std::memcpy(&value, in + 2 * i, 2);
            row[i] = wide ? To8Bits(value) : static_cast<uint8_t>(value);
        }
        if (channels == 4) InvertSamples(row.data(), count);
        JSAMPROW pointer = row.data();
        jpeg_write_scanlines(&c.info, &pointer, 1);
        if (band == nullptr) image.Release(y + 1);
    }
    jpeg_finish_compress(&c.info);
    return true;
}

[[noreturn]] void WriteFailed(const Compressor& c) {
    throw FileError(std::string("cannot write JPEG (") + c.error.message + ")");
}

// Rows of one MCU: 8 times the largest vertical sampling factor the settings give.
int32_t McuRows(const Rows& image, const Metadata& metadata, const WriteOptions& options) {
    Compressor c;
    if (setjmp(c.error.jump)) WriteFailed(c);
    Configure(c.info, image, image.height, metadata, options);
    int factor = 1;
    for (int i = 0; i < c.info.num_components; ++i)
        factor = std::max(factor, c.info.comp_info[i].v_samp_factor);
    return 8 * factor;
}

// Bands of about 2 MiB of samples, in batches of two for each thread, written in order as each batch ends:
// the threads stay busy and the rows in memory bounded, as for the TIFF strips.
constexpr size_t kBandBytes = size_t{2} << 20;

void EncodeBands(std::FILE* file, Rows& image, const Metadata& metadata, const WriteOptions& options, int32_t bandRows,
                 int32_t mcuRows) {
    const int32_t bands = (image.height + bandRows - 1) / bandRows;
    const int32_t batch = 2 * options.threads;
    JpegBandJoiner joiner(static_cast<uint16_t>(image.height));
    std::vector<std::vector<uint8_t>> encoded;
    std::vector<uint8_t> joined;
    for (int32_t first = 0; first < bands; first += batch) {
        const int32_t count = std::min(batch, bands - first);
        encoded.assign(static_cast<size_t>(count), {});
        ParallelFor(static_cast<size_t>(count), options.threads, [&](size_t i) {
            const int32_t top = (first + static_cast<int32_t>(i)) * bandRows;
            Compressor c;
            BandDestination band;
            band.bytes = &encoded[i];
            std::vector<uint8_t> row;
            if (!Encode(c, nullptr, &band, image, top, std::min(bandRows, image.height - top), metadata, options, row))
                WriteFailed(c);
        });
        joined.clear();
        for (int32_t i = 0; i < count; ++i) {
            if (!joiner.Append(encoded[static_cast<size_t>(i)], int64_t{first + i} * (bandRows / mcuRows), joined))
                throw FileError("cannot write JPEG (a band's stream could not be joined)");
        }
        if (first + count == bands) joiner.Finish(joined);
        if (std::fwrite(joined.data(), 1, joined.size(), file) != joined.size())
            throw FileError("cannot write JPEG (output file write error)");
        image.Release(std::min(image.height, (first + count) * bandRows));
    }
}

}  // namespace

ReadResult ReadJpeg(std::FILE* file, const std::string& path, const ReadOptions& options) {
    Decompressor d;
    ReadResult result;
    bool inverted = false;
    const auto damaged = [&]() {
        return FileError(path + ": damaged or unsupported JPEG file (" + d.error.message + ")");
    };
    if (!DecodeHeader(d, file, result.description, inverted)) throw damaged();
    if (!ReadMarkers(d, result.metadata)) throw damaged();
    const int32_t model = d.info.out_color_space == JCS_GRAYSCALE ? kGray8
                          : d.info.out_color_space == JCS_RGB     ? kRgb8
                                                                  : kCmyk8;
    if (options.headerOnly) {
        result.image.width = static_cast<int32_t>(d.info.image_width);
        result.image.height = static_cast<int32_t>(d.info.image_height);
        result.image.model = model;
        return result;
    }
    CheckImageSizeInMemory(d.info.image_width, d.info.image_height, "the JPEG image");
    result.image =
        Image(static_cast<int32_t>(d.info.image_width), static_cast<int32_t>(d.info.image_height), model, false);
    if (!DecodePixels(d, result.image, inverted)) throw damaged();
    return result;
}

void LimitJpegDecoderMemory(int64_t bytes) {
    decoderMemoryLimit.store(bytes, std::memory_order_relaxed);
}

ReadResult ReadJpeg(std::FILE* file, const std::string& path) {
    return ReadJpeg(file, path, ReadOptions{});
}

namespace {

bool StartRows(Decompressor& d, const Image& header) {
    if (setjmp(d.error.jump)) return false;
    jpeg_start_decompress(&d.info);
    if (static_cast<int32_t>(d.info.output_components) != Channels(header.model) ||
        static_cast<int32_t>(d.info.output_width) != header.width ||
        static_cast<int32_t>(d.info.output_height) != header.height) {
        std::snprintf(d.error.message, sizeof d.error.message, "unexpected output layout");
        return false;
    }
    return true;
}

bool DecodeRows(Decompressor& d, uint8_t* colour, size_t rowBytes, int32_t count, bool inverted) {
    if (setjmp(d.error.jump)) return false;
    for (int32_t i = 0; i < count; ++i) {
        JSAMPROW row = colour + rowBytes * static_cast<size_t>(i);
        if (jpeg_read_scanlines(&d.info, &row, 1) != 1) {
            std::snprintf(d.error.message, sizeof d.error.message, "rows missing");
            return false;
        }
        if (inverted) InvertSamples(row, rowBytes);
    }
    if (d.info.output_scanline == d.info.output_height) jpeg_finish_decompress(&d.info);
    return true;
}

class JpegRows final : public RowReader {
public:
    JpegRows(std::FILE* file, std::string path) : file_(file), path_(std::move(path)) {}
    ~JpegRows() override {
        if (ownsFile_) std::fclose(file_);
    }

    void Open() {
        if (!DecodeHeader(d_, file_, header_.description, inverted_) || !ReadMarkers(d_, header_.metadata)) Damaged();
        Image& image = header_.image;
        image.width = static_cast<int32_t>(d_.info.image_width);
        image.height = static_cast<int32_t>(d_.info.image_height);
        image.model = d_.info.out_color_space == JCS_GRAYSCALE ? kGray8
                      : d_.info.out_color_space == JCS_RGB     ? kRgb8
                                                               : kCmyk8;
        if (!StartRows(d_, image)) Damaged();
        ownsFile_ = true;
    }

    void Read(int32_t count, uint8_t* colour, uint8_t*, uint16_t*) override {
        if (!DecodeRows(d_, colour, header_.image.RowBytes(), count, inverted_)) Damaged();
    }

private:
    [[noreturn]] void Damaged() {
        throw FileError(path_ + ": damaged or unsupported JPEG file (" + d_.error.message + ")");
    }

    std::FILE* file_;
    bool ownsFile_ = false;
    std::string path_;
    Decompressor d_;
    bool inverted_ = false;
};

}  // namespace

std::unique_ptr<RowReader> OpenJpegRows(std::FILE* file, const std::string& path) {
    auto rows = std::make_unique<JpegRows>(file, path);
    rows->Open();
    return rows;
}

void WriteJpeg(std::FILE* file, Rows& image, const Metadata& metadata, const WriteOptions& options) {
    // Bands of an image in memory only: rows that a filter still produces come at the pace of that filter and its
    // decoder, which the one encoder keeps up with, and many encoders waiting for them measured slower.
    // An image taller than JPEG holds goes the one way, whose libjpeg refuses it (the bands are each short).
    if (options.threads > 1 && image.AllAtHand() && image.height <= JPEG_MAX_DIMENSION) {
        const int32_t mcuRows = McuRows(image, metadata, options);
        const size_t rowBytes = static_cast<size_t>(image.width) * Channels(image.model);
        const int32_t bandRows = mcuRows * static_cast<int32_t>(std::max<size_t>(1, kBandBytes / rowBytes / mcuRows));
        if (image.height > bandRows) {
            EncodeBands(file, image, metadata, options, bandRows, mcuRows);
            return;
        }
    }
    Compressor c;
    std::vector<uint8_t> row;
    if (!Encode(c, file, nullptr, image, 0, image.height, metadata, options, row)) WriteFailed(c);
}

void WriteJpeg(std::FILE* file, const Image& image, int quality) {
    WriteOptions options;
    options.quality = quality;
    ImageRows rows(image);
    WriteJpeg(file, rows, Metadata{}, options);
}

}  // namespace qvk
