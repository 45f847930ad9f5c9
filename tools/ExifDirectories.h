// An EXIF block taken apart into its entries and put together again, so its fields can become a TIFF
// file's own tags and a TIFF file's tags an EXIF block for JPEG and PNG.
#ifndef QVK_TOOL_EXIF_DIRECTORIES_H
#define QVK_TOOL_EXIF_DIRECTORIES_H

#include <cstdint>
#include <vector>

namespace qvk {

struct ExifEntry {
    uint16_t tag = 0;
    uint16_t type = 0;  // TIFF's field types: 1 BYTE, 2 ASCII, 3 SHORT, 4 LONG, 5 RATIONAL, 7 UNDEFINED, ...
    uint32_t count = 0;
    std::vector<uint8_t> value;  // count elements, in the block's byte order
};

// The first directory (camera and picture: Make, Model, DateTime, ...) and the EXIF sub-directory (exposure,
// DateTimeOriginal, ...). Thumbnails (the second directory), GPS and interoperability directories are not
// kept: their pointers are left out.
struct ExifDirectories {
    bool little = true;
    std::vector<ExifEntry> main;
    std::vector<ExifEntry> exif;
};

constexpr uint16_t kExifDirectoryTag = 0x8769;

// Whether the tag's value is the offset of another directory, which means nothing once the entry is moved.
bool IsDirectoryPointer(uint16_t tag);

// The size of one element of a field type; 0 for types an EXIF block does not hold.
uint32_t ExifTypeSize(uint16_t type);

// The entries of a block ("II*\0..." or "MM\0*..."); whatever lies outside the block is left out, so a
// damaged block gives fewer entries, never a read past its end.
ExifDirectories ParseExif(const std::vector<uint8_t>& block);
// A block holding the entries, the EXIF sub-directory pointed to from the first when it has any.
std::vector<uint8_t> BuildExif(const ExifDirectories& directories);

// Element `index` of an integer or rational (numerator, denominator) entry.
uint32_t ExifUnsigned(const ExifEntry& entry, bool little, uint32_t index);

}  // namespace qvk

#endif
