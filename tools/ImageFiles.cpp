/*
 * Matches an image file with the codec for it. On input the first bytes decide: OpenImage opens
 * the path and sets the format, then ReadImageFile decodes one page whole, while OpenRowReader
 * prefers a reader that decodes as rows are asked for and otherwise puts a whole page behind the
 * same interface. On output the name's extension decides, and ImageWriter checks each page against
 * the format before it encodes it. A TIFF stays open from page to page and needs Finish after the
 * last one.
 */
#include "ImageFiles.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "RowReader.h"

namespace qvk {
namespace {

// Lets a unique_ptr close the file on every way out, the throws in OpenImage included.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

std::string Lower(std::string text) {
    // The parameter is unsigned because tolower is undefined for negative values, which bytes
    // above 127 are where char is signed.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The file at `path`, open, and its format from its first bytes.
std::unique_ptr<std::FILE, FileCloser> OpenImage(const std::string& path, Format& format) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) throw FileError("cannot open " + path + ": " + std::strerror(errno));
    struct stat status;
    // Asked of the open descriptor, so the answer is about the very file that is read.
    if (fstat(fileno(file.get()), &status) != 0 || !S_ISREG(status.st_mode)) {
        throw FileError(path + " is not a regular file");
    }
    unsigned char magic[4] = {0, 0, 0, 0};
    const size_t got = std::fread(magic, 1, sizeof magic, file.get());
    // The codecs get the FILE at its first byte, as if nothing had been read.
    std::rewind(file.get());
    if (got == 4 && std::memcmp(magic, "\x89PNG", 4) == 0) {
        format = Format::Png;
    } else if (got == 4 && (std::memcmp(magic, "II*\0", 4) == 0 || std::memcmp(magic, "MM\0*", 4) == 0 ||
                            std::memcmp(magic, "II+\0", 4) == 0 || std::memcmp(magic, "MM\0+", 4) == 0)) {
        // '*' (42) marks classic TIFF and '+' (43) BigTIFF, after II for little-endian or MM for
        // big-endian.
        format = Format::Tiff;
    } else if (got >= 3 && magic[0] == 0xFF && magic[1] == 0xD8 && magic[2] == 0xFF) {
        format = Format::Jpeg;
    } else {
        throw FileError(path + " is not a PNG, TIFF or JPEG file");
    }
    return file;
}

// A page read whole, handed out row by row.
class WholePageRows final : public RowReader {
public:
    // The pixels move into image_ first, so header_ keeps the description and metadata, with the
    // size and model set again from image_.
    explicit WholePageRows(ReadResult read) : image_(std::move(read.image)) {
        header_ = std::move(read);
        header_.image.width = image_.width;
        header_.image.height = image_.height;
        header_.image.model = image_.model;
    }
    bool Streams() const override { return false; }
    // Successive calls go down the page, and their counts must not add up to more than its height.
    // At width 100 with 8 rows handed out, Read(4) copies 400 alpha samples from index 800, which
    // is 800 bytes for alpha16. `alpha` may be null only if the image has none.
    void Read(int32_t count, uint8_t* colour, uint8_t* alpha, uint16_t* alpha16) override {
        const size_t width = static_cast<size_t>(image_.width);
        const size_t first = static_cast<size_t>(next_) * width, pixels = static_cast<size_t>(count) * width;
        std::memcpy(colour, image_.Row(next_), image_.RowBytes() * count);
        if (image_.HasAlpha()) std::memcpy(alpha, image_.alpha.data() + first, pixels);
        if (alpha16 != nullptr && !image_.alpha16.empty()) {
            std::memcpy(alpha16, image_.alpha16.data() + first, pixels * 2);
        }
        next_ += count;
    }

private:
    Image image_;
    int32_t next_ = 0;
};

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
    Format format;
    const auto file = OpenImage(path, format);
    // The option counts from 0 and the message from 1: page 2 of a PNG is refused as "no page 3".
    if (format != Format::Tiff && options.page > 0) {
        throw FileError(path + ": has 1 page, no page " + std::to_string(options.page + 1));
    }
    switch (format) {
        case Format::Png:
            return ReadPng(file.get(), path, options);
        case Format::Tiff:
            return ReadTiff(file.get(), path, options);
        case Format::Jpeg:
            break;
    }
    return ReadJpeg(file.get(), path, options);
}

std::unique_ptr<RowReader> OpenRowReader(const std::string& path, int32_t page) {
    Format format;
    auto file = OpenImage(path, format);
    std::unique_ptr<RowReader> rows;
    // A later page of a PNG or JPEG opens no reader here, so ReadImageFile below refuses it with
    // its own message.
    if (format == Format::Png && page == 0) rows = OpenPngRows(file.get(), path);
    if (format == Format::Tiff) rows = OpenTiffRows(file.get(), path, page);
    if (format == Format::Jpeg && page == 0) rows = OpenJpegRows(file.get(), path);
    if (rows) {
        // Only a reader that opened takes the FILE over. When an opener throws, `file` still
        // closes it; JpegRows sets ownsFile_ last for that reason, so it is never closed twice.
        file.release();  // the reader's now
        return rows;
    }
    ReadOptions options;
    options.page = page;
    // The path is opened afresh, and the page has to fit in memory.
    return std::make_unique<WholePageRows>(ReadImageFile(path, options));
}

Format FormatForPath(const std::string& path) {
    const size_t dot = path.find_last_of('.');
    const size_t slash = path.find_last_of('/');
    // A dot before the last slash belongs to a directory: "out.d/photo" has no extension and ends
    // in the UsageError, while "a.b/c.TIF" gives ".tif".
    const std::string extension =
        dot == std::string::npos || (slash != std::string::npos && dot < slash) ? "" : Lower(path.substr(dot));
    if (extension == ".png") return Format::Png;
    if (extension == ".tif" || extension == ".tiff") return Format::Tiff;
    if (extension == ".jpg" || extension == ".jpeg") return Format::Jpeg;
    throw UsageError("cannot tell the output format from '" + path + "': name it .png, .tif, .tiff, .jpg or .jpeg");
}

// 16-bit models pass for JPEG, since its encoder rounds the samples to 8 bits.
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

// A unique_ptr with a function pointer as deleter needs one from the start; the assignment from
// OpenTiffOutput brings the real one.
ImageWriter::ImageWriter(std::FILE* file, Format format, const WriteOptions& options)
    : file_(file), format_(format), options_(options), tiff_(nullptr, [](TiffOutput*) {}) {
    if (format == Format::Tiff) tiff_ = OpenTiffOutput(file);
}

ImageWriter::~ImageWriter() = default;

void ImageWriter::AddPage(const Image& image, const Metadata& metadata) {
    ImageRows rows(image);
    AddPage(rows, metadata);
}

void ImageWriter::AddPage(Rows& image, const Metadata& input) {
    CheckWritable(format_, image.model, image.hasAlpha);
    // Checked before anything of the second page is written.
    if (pages_ > 0 && !HoldsPages(format_)) throw UsageError(std::string(FormatName(format_)) + " holds one page");
    ++pages_;
    Metadata metadata = input;
    // Set in a copy, as the caller's metadata is const: the EXIF size must be that of the page
    // written, which can differ from the input's.
    SetExifPixelSize(metadata.exif, static_cast<uint32_t>(image.width), static_cast<uint32_t>(image.height));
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
    // tiff_ is set only for TIFF output, so this does nothing for the other formats.
    if (tiff_) FinishTiff(*tiff_);
}

void WriteImageFile(std::FILE* file, Format format, const Image& image, const WriteOptions& options,
                    const Metadata& metadata) {
    ImageWriter writer(file, format, options);
    writer.AddPage(image, metadata);
    writer.Finish();
}

}  // namespace qvk
