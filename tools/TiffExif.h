// EXIF in TIFF files: the description tags of the page (Make, Model, ...) and its EXIF sub-directory, read
// into an EXIF block and written from one, so camera data crosses between TIFF, JPEG and PNG.
#ifndef QVK_TOOL_TIFF_EXIF_H
#define QVK_TOOL_TIFF_EXIF_H

#include <tiffio.h>

#include <cstdint>
#include <vector>

#include "ExifDirectories.h"

namespace qvk {

// The current page's description tags and EXIF sub-directory as a block; empty when it has neither. The
// sub-directory is copied from the file as stored, every entry libtiff would not know included, up to the
// 65000 bytes a JPEG segment holds; `tooLarge` counts the entries left out beyond them.
std::vector<uint8_t> ReadTiffExif(TIFF* tiff, int& tooLarge);

// Writes the block's EXIF sub-directory into the file and returns its offset (0 when it has none), for
// TIFFTAG_EXIFIFD of the page written next. Call before the page's own tags: it leaves a fresh directory.
// Entries libtiff has no definition for, or of a type that does not fit its definition, are left out.
uint64_t WriteTiffExifDirectory(TIFF* tiff, const ExifDirectories& exif);
// Sets the page's description tags (Make, Model, DateTime, ...) from the block's first directory.
void SetTiffDescriptionTags(TIFF* tiff, const ExifDirectories& exif);

}  // namespace qvk

#endif
