// What the TIFF reader and writer share: libtiff opened on a stdio file with its messages kept, not printed.
#ifndef QVK_TOOL_TIFF_SUPPORT_H
#define QVK_TOOL_TIFF_SUPPORT_H

#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>

namespace qvk {

struct TiffMessages {
    std::string firstError;
};

// The handlers libtiff is given: the first error is kept in the TiffMessages passed as user data.
int OnTiffError(TIFF*, void* userData, const char* module, const char* format, va_list arguments);
int OnTiffWarning(TIFF*, void*, const char*, const char*, va_list);

struct TiffCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

// No single libtiff allocation (a strip, a tile, a table) beyond this: a corrupt header cannot make it
// allocate gigabytes.
constexpr tmsize_t kMaxSingleTiffAllocation = tmsize_t{1} << 30;

// Opens a duplicate of `file`'s descriptor ("r" or "w"); null on failure, with the reason in `messages`.
TiffHandle OpenTiff(std::FILE* file, const char* mode, TiffMessages& messages);

}  // namespace qvk

#endif
