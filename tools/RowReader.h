// Reading one page of an image file row by row, top to bottom, as a streaming filter asks for its rows, so
// the whole image need never be in memory. Layouts that cannot be decoded in order (interlaced PNG, tiled
// or plane-separated TIFF) are read whole first and then handed out row by row.
#ifndef QVK_TOOL_ROW_READER_H
#define QVK_TOOL_ROW_READER_H

#include <cstdio>
#include <memory>
#include <string>

#include "ImageFiles.h"

namespace qvk {

class RowReader {
public:
    virtual ~RowReader() = default;
    // The description and metadata; the image's size and model, without pixels.
    const ReadResult& Header() const { return header_; }
    // The next `count` rows: packed colour rows into `colour`; with alpha, width bytes a row into `alpha`
    // and, when `alpha16` is not null, the 16-bit alpha of a 16-bit file. Throws FileError.
    virtual void Read(int32_t count, uint8_t* colour, uint8_t* alpha, uint16_t* alpha16) = 0;
    // True when rows are decoded as they are asked for, false when the page was read whole.
    virtual bool Streams() const { return true; }

protected:
    ReadResult header_;
};

// Page `page` of the file at `path` (its format from its first bytes); FileError with one clear line.
std::unique_ptr<RowReader> OpenRowReader(const std::string& path, int32_t page);

// The streaming readers of each format, on an open file that a reader, once made, owns; null when the
// layout does not stream (the file then stays the caller's, to read the page whole).
std::unique_ptr<RowReader> OpenPngRows(std::FILE* file, const std::string& path);
std::unique_ptr<RowReader> OpenTiffRows(std::FILE* file, const std::string& path, int32_t page);
std::unique_ptr<RowReader> OpenJpegRows(std::FILE* file, const std::string& path);

}  // namespace qvk

#endif
