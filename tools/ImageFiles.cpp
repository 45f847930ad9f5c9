#include "ImageFiles.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace qvk {
namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

}  // namespace

const char* FormatName(Format format) {
    switch (format) {
        case Format::Png:
            return "PNG";
        case Format::Tiff:
            return "TIFF";
        case Format::Jpeg:
            return "JPEG";
    }
    return "?";
}

ReadResult ReadImageFile(const std::string& path, const ReadOptions& options) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) throw FileError("cannot open " + path + ": " + std::strerror(errno));
    struct stat status;
    if (fstat(fileno(file.get()), &status) != 0 || !S_ISREG(status.st_mode)) {
        throw FileError(path + " is not a regular file");
    }
    unsigned char magic[4] = {0, 0, 0, 0};
    const size_t got = std::fread(magic, 1, sizeof magic, file.get());
    std::rewind(file.get());
    if (got == 4 && std::memcmp(magic, "\x89PNG", 4) == 0) return ReadPng(file.get(), path, options);
    if (got == 4 && (std::memcmp(magic, "II*\0", 4) == 0 || std::memcmp(magic, "MM\0*", 4) == 0 ||
                     std::memcmp(magic, "II+\0", 4) == 0 || std::memcmp(magic, "MM\0+", 4) == 0)) {
        return ReadTiff(file.get(), path, options);
    }
    if (got >= 3 && magic[0] == 0xFF && magic[1] == 0xD8 && magic[2] == 0xFF)
        return ReadJpeg(file.get(), path, options);
    throw FileError(path + " is not a PNG, TIFF or JPEG file");
}

Format FormatForPath(const std::string& path) {
    const size_t dot = path.find_last_of('.');
    const size_t slash = path.find_last_of('/');
    const std::string extension =
        dot == std::string::npos || (slash != std::string::npos && dot < slash) ? "" : Lower(path.substr(dot));
    if (extension == ".png") return Format::Png;
    if (extension == ".tif" || extension == ".tiff") return Format::Tiff;
    if (extension == ".jpg" || extension == ".jpeg") return Format::Jpeg;
    throw UsageError("cannot tell the output format from '" + path + "': name it .png, .tif, .tiff, .jpg or .jpeg");
}

void CheckWritable(Format format, int32_t model, bool withAlpha) {
    const bool cmyk = model == kCmyk8 || model == kCmyk16;
    if (format == Format::Png && (cmyk || model == kLab8)) {
        throw UsageError(std::string("PNG cannot hold ") + (cmyk ? "CMYK" : "CIE L*a*b*") +
                         " images: write the result as .tif");
    }
    if (format == Format::Jpeg && model == kLab8) {
        throw UsageError("JPEG output of CIE L*a*b* images is not supported: write the result as .tif");
    }
    if (format == Format::Jpeg && withAlpha) {
        throw UsageError("JPEG has no alpha channel, and this result has one: write it as .png or .tif");
    }
}

ImageWriter::ImageWriter(std::FILE* file, Format format, const WriteOptions& options)
    : file_(file), format_(format), options_(options), tiff_(nullptr, [](TiffOutput*) {}) {
    if (format == Format::Tiff) tiff_ = OpenTiffOutput(file);
}

ImageWriter::~ImageWriter() = default;

void ImageWriter::AddPage(const Image& image, const Metadata& metadata) {
    CheckWritable(format_, image.model, image.HasAlpha());
    if (pages_ > 0 && !HoldsPages(format_)) throw UsageError(std::string(FormatName(format_)) + " holds one page");
    ++pages_;
    switch (format_) {
        case Format::Png:
            WritePng(file_, image, metadata, options_);
            break;
        case Format::Tiff:
            AddTiffPage(*tiff_, image, metadata, options_);
            break;
        case Format::Jpeg:
            WriteJpeg(file_, image, metadata, options_);
            break;
    }
}

void ImageWriter::Finish() {
    if (tiff_) FinishTiff(*tiff_);
}

void WriteImageFile(std::FILE* file, Format format, const Image& image, const WriteOptions& options,
                    const Metadata& metadata) {
    ImageWriter writer(file, format, options);
    writer.AddPage(image, metadata);
    writer.Finish();
}

}  // namespace qvk
