// The blur's plain kernels: the statement of its per-line arithmetic, compiled in every build. Every fast
// path produces exactly their bytes, and falls back to them where it cannot.
#ifndef QVK_BLUR_PLAIN_KERNELS_H
#define QVK_BLUR_PLAIN_KERNELS_H

#include <cstdint>

namespace qvk {

enum class SampleType : int32_t { k8Bit = 8, k16Bit = 16 };

// The taps of a one-dimensional kernel: `size` weights, weights[i] belonging to offset firstOffset + i.
struct Taps {
    const float* weights;
    int32_t size;
    int32_t firstOffset;
};

// `height` rows of samples: `data` is the first byte of the top row, `rowBytes` the distance from one row
// to the next (negative when the rows run bottom-up).
template <typename Byte>
struct Plane {
    Byte* data;
    int32_t rowBytes;
    int32_t height;

    Byte* Row(int64_t y) const { return data + int64_t{rowBytes} * y; }
};
using InputPlane = Plane<const uint8_t>;
using OutputPlane = Plane<uint8_t>;

// The per-line work of both passes: pure functions on raw buffers, no host calls, no exceptions. Every
// output sample is the sum of its covered taps in tap order, each product rounded to single precision
// before it is added, then divided by the covered weight (unless `noEdgeRenormalise`), plus 0.5, truncated
// and clamped. A tap is covered when its position lies inside the input line; a buffer is touched only at
// positions inside it. Fast paths replace these and must produce the same bytes.

// Pass 1 of the plain blur for one row: `outputWidth` pixels of `channels` samples, output pixel x centred
// on input pixel x + xOffset of a row of `inputWidth` pixels.
void ConvolveRow(const uint8_t* inputRow, int32_t inputWidth, uint8_t* outputRow, int32_t outputWidth, int32_t xOffset,
                 int32_t channels, SampleType type, Taps taps, bool noEdgeRenormalise) noexcept;

// Pass 2 of the plain blur for `sampleColumnCount` sample columns from `firstSampleColumn` on: output row y
// centred on input row y + yOffset.
void ConvolveColumns(InputPlane input, OutputPlane output, int32_t yOffset, int32_t firstSampleColumn,
                     int32_t sampleColumnCount, SampleType type, Taps taps, bool noEdgeRenormalise) noexcept;

// Pass 1 of the mask-weighted blur for one row of colour and its one-byte mask. Outputs whose weighted mask
// rounds to 0 are not written: the caller has cleared them. `channels` is 1 to 4.
void ConvolveRowMasked(const uint8_t* inputRow, const uint8_t* inputMaskRow, int32_t inputWidth, uint8_t* outputRow,
                       uint8_t* outputMaskRow, int32_t outputWidth, int32_t xOffset, int32_t channels, SampleType type,
                       Taps taps, bool noEdgeRenormalise) noexcept;

// Pass 2 of the mask-weighted blur for `columnCount` pixel columns from `firstColumn` on. Each mask has the
// height of its colour plane.
void ConvolveColumnsMasked(InputPlane input, InputPlane inputMask, OutputPlane output, OutputPlane outputMask,
                           int32_t yOffset, int32_t firstColumn, int32_t columnCount, int32_t channels, SampleType type,
                           Taps taps, bool noEdgeRenormalise) noexcept;

}  // namespace qvk

#endif
