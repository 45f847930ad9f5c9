// The tool's in-memory image: one of the engine's colour models, tightly packed rows, and an optional 8-bit
// alpha plane that becomes the engine's transparency mask.
#ifndef QVK_TOOL_IMAGE_H
#define QVK_TOOL_IMAGE_H

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "LargeBlocks.h"
#include "QVKFilters.h"

namespace qvk {

// The colour models an image file can map to (the engine's, QVKColourModel; the bitmap model is never used).
enum Model : int32_t {
    kGray8 = QVKModelGray8,
    kMask = QVKModelMask,
    kRgb8 = QVKModelRgb8,
    kLab8 = QVKModelLab8,
    kCmyk8 = QVKModelCmyk8,
    kGray16 = QVKModelGray16,
    kRgb16 = QVKModelRgb16,
    kCmyk16 = QVKModelCmyk16,
};

int32_t Channels(int32_t model);
int32_t BytesPerSample(int32_t model);  // 1 or 2
int32_t BytesPerPixel(int32_t model);
std::string ModelName(int32_t model);  // e.g. "RGB, 16 bits per sample"

// Failures of the tool, each with the exit status it ends the process with.
struct UsageError : std::runtime_error {  // exit 2
    using std::runtime_error::runtime_error;
};
struct FileError : std::runtime_error {  // exit 3
    using std::runtime_error::runtime_error;
};
struct FilterError : std::runtime_error {  // exit 1
    using std::runtime_error::runtime_error;
};

// Largest image the tool takes: every row length fits the engine's 32-bit strides. A blur of the whole image
// streams, so only its rows are ever in memory; every other run holds the whole image and a few working
// copies of it, so it takes fewer pixels.
constexpr int64_t kMaxDimension = 1 << 20;
constexpr int64_t kMaxPixels = int64_t{1} << 34;
constexpr int64_t kMaxPixelsInMemory = int64_t{1} << 28;

// Throws FileError unless width x height is a size the tool handles; `what` names the image in the message.
void CheckImageSize(int64_t width, int64_t height, const std::string& what);
// The same for an image held whole in memory.
void CheckImageSizeInMemory(int64_t width, int64_t height, const std::string& what);

// The buffers of whole images: vectors whose large blocks are mapped in huge pages (LargeBlocks.h), since a
// photo's buffers are made and filled several times over a run.
using ImageBytes = std::vector<uint8_t, LargeBlockAllocator<uint8_t>>;
using ImageWords = std::vector<uint16_t, LargeBlockAllocator<uint16_t>>;

struct Image {
    int32_t width = 0;
    int32_t height = 0;
    int32_t model = kGray8;
    ImageBytes pixels;  // height rows of width x BytesPerPixel(model) bytes; 16-bit samples native
    ImageBytes alpha;   // empty, or width x height bytes (0 transparent, 255 opaque)
    // A file's 16-bit alpha, kept whole: the output's alpha. `alpha` is then the 8-bit mask that weights the
    // colour, made by MaskOf16BitAlpha.
    ImageWords alpha16;

    Image() = default;
    Image(int32_t width, int32_t height, int32_t model, bool withAlpha);

    bool HasAlpha() const { return !alpha.empty(); }
    size_t RowBytes() const { return static_cast<size_t>(width) * BytesPerPixel(model); }
    uint8_t* Row(int32_t y) { return pixels.data() + RowBytes() * static_cast<size_t>(y); }
    const uint8_t* Row(int32_t y) const { return pixels.data() + RowBytes() * static_cast<size_t>(y); }
};

// A 16-bit sample (alpha, palette entry) to 8 bits and back, rounded to nearest; 8 -> 16 -> 8 is the identity.
inline uint8_t To8Bits(uint16_t value) {
    return static_cast<uint8_t>((value * 255u + 32767u) / 65535u);
}
inline uint16_t To16Bits(uint8_t value) {
    return static_cast<uint16_t>(value * 257u);
}
// The weighting mask of a 16-bit alpha: rounded to 8 bits, but never 0 where the alpha is not, so no colour
// the alpha shows is taken for transparent.
inline uint8_t MaskOf16BitAlpha(uint16_t value) {
    return value == 0 ? 0 : std::max<uint8_t>(1, To8Bits(value));
}

}  // namespace qvk

#endif
