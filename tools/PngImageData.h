// A PNG's image data (its IDAT chunks) compressed on several threads: the filtered rows are cut into blocks,
// each block is deflated on its own with the previous block's last 32 KiB as its dictionary and ends on a
// byte boundary (a sync flush), and the blocks joined are one zlib stream whose checksum is combined from
// the blocks'. The dictionary keeps the compression within a hair of one stream's.
#ifndef QVK_TOOL_PNG_IMAGE_DATA_H
#define QVK_TOOL_PNG_IMAGE_DATA_H

#include <cstdio>
#include <string>

#include "Rows.h"

namespace qvk {

constexpr int kDefaultPngLevel = 6;

// One chunk: length, type, data and CRC.
void WritePngChunk(std::FILE* file, const std::string& type, const uint8_t* data, size_t size);

// Writes the IDAT chunks of `image` (its alpha too: the 16-bit one when it has it) at zlib level `level`.
void WritePngImageData(std::FILE* file, Rows& image, int level, int threads);

}  // namespace qvk

#endif
