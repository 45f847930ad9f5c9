// Reading and writing image files: PNG (libpng), TIFF (libtiff) and JPEG (libjpeg-turbo), mapped to and
// from the engine's colour models.
#ifndef QVK_TOOL_IMAGE_FILES_H
#define QVK_TOOL_IMAGE_FILES_H

#include <cstdio>
#include <string>

#include "Image.h"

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
};

struct ReadResult {
    Image image;
    FileDescription description;
};

// The format is taken from the file's first bytes, not its name. Throws FileError with one clear line.
ReadResult ReadImageFile(const std::string& path);

// The output format from a file name's extension (.png, .tif, .tiff, .jpg, .jpeg, any case); UsageError else.
Format FormatForPath(const std::string& path);

// UsageError when `format` cannot hold an image of this model (with alpha or not), before any work is done.
void CheckWritable(Format format, int32_t model, bool withAlpha);

struct WriteOptions {
    int quality = 95;  // JPEG only
};

// Writes the whole file into `file` (see OutputFile for where it goes); throws FileError or UsageError.
void WriteImageFile(std::FILE* file, Format format, const Image& image, const WriteOptions& options);

// The codecs behind the two functions above, on open files.
ReadResult ReadPng(std::FILE* file, const std::string& path);
ReadResult ReadTiff(std::FILE* file, const std::string& path);
ReadResult ReadJpeg(std::FILE* file, const std::string& path);
void WritePng(std::FILE* file, const Image& image);
void WriteTiff(std::FILE* file, const Image& image);
void WriteJpeg(std::FILE* file, const Image& image, int quality);

}  // namespace qvk

#endif
