// Reading and writing image files: PNG (libpng), TIFF (libtiff) and JPEG (libjpeg-turbo), mapped to and
// from the engine's colour models.
#ifndef QVK_TOOL_IMAGE_FILES_H
#define QVK_TOOL_IMAGE_FILES_H

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "Image.h"
#include "Metadata.h"
#include "Rows.h"

namespace qvk {

enum class Format { Png, Tiff, Jpeg };
const char* FormatName(Format format);

// What a file holds, as opposed to the colour model it was mapped to.
struct FileDescription {
    Format format = Format::Png;
    int32_t bitsPerSample = 0;  // as stored, before any conversion
    int32_t samplesPerPixel = 0;
    std::string layout;      // e.g. "RGB + alpha", "palette", "CMYK"
    std::string conversion;  // what reading changed, e.g. "palette expanded to RGB"; empty if nothing
    std::string dropped;     // samples reading could not keep, for a note on stderr; empty if none
    bool hasAlpha = false;
    int32_t pages = 1;  // TIFF directories; 1 for the other formats
};

struct ReadOptions {
    bool headerOnly = false;  // the image's size and model are set, its pixels not allocated
    int32_t page = 0;         // which TIFF directory
};

struct ReadResult {
    Image image;
    FileDescription description;
    Metadata metadata;
};

// The format is taken from the file's first bytes, not its name. Throws FileError with one clear line.
ReadResult ReadImageFile(const std::string& path, const ReadOptions& options = {});

// The output format from a file name's extension (.png, .tif, .tiff, .jpg, .jpeg, any case); UsageError else.
Format FormatForPath(const std::string& path);

// UsageError when `format` cannot hold an image of this model (with alpha or not), before any work is done.
void CheckWritable(Format format, int32_t model, bool withAlpha);

// How to encode. What is left unset follows the input's metadata for a same-format output, else the
// format's default (TIFF: Deflate with the horizontal predictor; PNG: level 6; JPEG: 4:2:0).
struct WriteOptions {
    int quality = 95;                         // JPEG
    std::optional<uint16_t> tiffCompression;  // a libtiff COMPRESSION_ value
    std::optional<int> pngLevel;              // 0 to 9
    std::optional<int> jpegSampling;  // the luma's horizontal x vertical factor: 1 (4:4:4), 2 (4:2:2), 4 (4:2:0)
    int threads = 1;                  // the encoders compress on this many threads
};

struct TiffOutput;  // an open TIFF being written, page by page

// An output file of one or (TIFF) more pages; throws FileError or UsageError.
class ImageWriter {
public:
    ImageWriter(std::FILE* file, Format format, const WriteOptions& options);
    ~ImageWriter();
    ImageWriter(const ImageWriter&) = delete;
    ImageWriter& operator=(const ImageWriter&) = delete;
    // Writes one page with the metadata its format can hold.
    void AddPage(const Image& image, const Metadata& metadata);
    void AddPage(Rows& rows, const Metadata& metadata);
    // Completes the file; nothing is complete before.
    void Finish();
    static bool HoldsPages(Format format) { return format == Format::Tiff; }

private:
    std::FILE* file_;
    Format format_;
    WriteOptions options_;
    int32_t pages_ = 0;
    std::unique_ptr<TiffOutput, void (*)(TiffOutput*)> tiff_;
};

// The TIFF side of ImageWriter.
std::unique_ptr<TiffOutput, void (*)(TiffOutput*)> OpenTiffOutput(std::FILE* file);
void AddTiffPage(TiffOutput& output, Rows& image, const Metadata& metadata, const WriteOptions& options);
void FinishTiff(TiffOutput& output);
// The compressions this libtiff can write, by the name --compression takes.
bool TiffCanWrite(uint16_t compression);
// The compression a TIFF output keeps of its TIFF input's, in the form this libtiff writes; none when the
// input is no TIFF or its compression is not one this libtiff writes.
std::optional<uint16_t> TiffKeptCompression(const Metadata& metadata);
// The name libtiff gives a compression ("JPEG", "CCITT Group 4", ...), or its number.
std::string TiffCompressionName(uint16_t compression);

// The whole file in one page (the test card, the tests).
void WriteImageFile(std::FILE* file, Format format, const Image& image, const WriteOptions& options,
                    const Metadata& metadata = {});

// The codecs behind the functions above, on open files.
ReadResult ReadPng(std::FILE* file, const std::string& path, const ReadOptions& options);
ReadResult ReadTiff(std::FILE* file, const std::string& path, const ReadOptions& options);
ReadResult ReadJpeg(std::FILE* file, const std::string& path, const ReadOptions& options);
void WritePng(std::FILE* file, Rows& image, const Metadata& metadata, const WriteOptions& options);
void WriteJpeg(std::FILE* file, Rows& image, const Metadata& metadata, const WriteOptions& options);
// The same with the defaults: a whole file, no metadata (the fuzzers' seeds).
ReadResult ReadPng(std::FILE* file, const std::string& path);
ReadResult ReadTiff(std::FILE* file, const std::string& path);
ReadResult ReadJpeg(std::FILE* file, const std::string& path);
void WritePng(std::FILE* file, const Image& image);
void WriteTiff(std::FILE* file, const Image& image);
void WriteJpeg(std::FILE* file, const Image& image, int quality);
// Fuzzing aid: the most memory libjpeg may take for one decode (0, the default: whatever it asks for). A
// progressive JPEG keeps every coefficient of its image in memory at once, through libjpeg's own malloc;
// past the limit libjpeg refuses the file, as the tool's own allocations fail on a machine that small.
void LimitJpegDecoderMemory(int64_t bytes);

}  // namespace qvk

#endif
