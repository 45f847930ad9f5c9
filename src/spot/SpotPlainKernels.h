// The spot filter's plain kernels: the statement of its per-pixel arithmetic and of the ring walk, pure
// noexcept functions on raw buffers (no host calls, no exceptions, no image objects), compiled in every
// build. The fast paths (SpotSpanKernels) produce exactly their bytes.
#ifndef QVK_SPOT_PLAIN_KERNELS_H
#define QVK_SPOT_PLAIN_KERNELS_H

#include <cstdint>

// One 3x3 weighted-average kernel. Row 0 lies over the row above the pixel, column 0 over the pixel to its left.
struct QVKRingKernel {
    double weights[3][3];
    bool isIdentity;   // the pixel keeps its value: nothing is written
    bool hasNegative;  // refused by the pixel blur
};

namespace qvk {

constexpr int32_t kRingCount = 25;
constexpr int32_t kOutermostRing = kRingCount - 1;
constexpr int32_t kNoRingHint = -1;  // any hint outside 0..24 makes a ring lookup search every ring
// The two templates a ring kernel is made from: the identity (ring 0) and the ring template.
constexpr int32_t kIdentityTemplate = 0;
constexpr int32_t kRingTemplate = 1;

// What the kernels know of a call's image: its size, its sample format and the spot centre.
struct SpotImageShape {
    int32_t width;
    int32_t height;
    int32_t channels;        // 1 to 4
    int32_t bitsPerChannel;  // 8 or 16
    int32_t bytesPerPixel;
    int32_t centreX;
    int32_t centreY;

    int64_t RowLength() const { return int64_t{bytesPerPixel} * width; }
};

// Squared distance of pixel (x, y) from the centre. The differences are taken in 64 bits, so no centre
// overflows them, and are exact in double (at most 2^32 in magnitude).
double SquaredDistance(int32_t x, int32_t y, int32_t centreX, int32_t centreY) noexcept;

// The ring of a squared distance: a full downward search when `hint` lies outside 0..24, else at most one
// ring away from the hint. `ringThresholds` has 25 ascending entries, the first 0. Inline: the span search
// looks up the first pixel of a row's spans with it.
inline int32_t RingOfSquaredDistance(double squaredDistance, const double* ringThresholds, int32_t hint) noexcept {
    if (hint < 0 || hint > kOutermostRing) {
        for (int32_t ring = kOutermostRing; ring >= 1; --ring) {
            if (squaredDistance >= ringThresholds[ring]) return ring;
        }
        return 0;
    }
    if (hint > 0 && ringThresholds[hint] > squaredDistance) return hint - 1;
    if (hint < kOutermostRing && squaredDistance >= ringThresholds[hint + 1]) return hint + 1;
    return hint;
}

// The ring walk's lookup for the leftmost pixel of row `y`, hinted by the previous row's ring (kNoRingHint
// for the first row).
int32_t RowRing(int32_t y, int32_t previousRowRing, const SpotImageShape& shape, const double* ringThresholds) noexcept;

// The kernel's weighted average of the taps of pixel (x, y) that lie inside the image, written to
// `outputPixel`. False, and nothing written, when those taps' weights sum to 0 or less; an identity kernel
// writes nothing and answers true. Preconditions (checked by the callers): x and y inside the image, no
// negative weight, `source` rows of at least RowLength() bytes.
bool RingKernelAverage(uint8_t* outputPixel, int32_t x, int32_t y, const uint8_t* source, int32_t sourceRowBytes,
                       const QVKRingKernel& kernel, const SpotImageShape& shape) noexcept;

// One row of one blur pass, `remaining` passes before the end (counting the current one): output row `y`
// receives source row `y`, and then every pixel whose ring takes part in this pass (passCounts[ring] >=
// remaining) receives its ring kernel's average over the source. `rowRing` is RowRing for this row.
void RingBlurRow(uint8_t* outputRow, const uint8_t* source, int32_t sourceRowBytes, int32_t y, int32_t rowRing,
                 int32_t remaining, const SpotImageShape& shape, const double* ringThresholds,
                 const int32_t* passCounts, const QVKRingKernel* ringKernels) noexcept;

// A band of one blur pass, `remaining` passes before the end: output rows `firstRow` to `endRow` - 1 as
// RingBlurRow makes them from `input`. `output` and `input` are distinct buffers of the shape's size; bands
// of one pass may be made in any order, at once. `outputHoldsCopies` tells that the pixels the pass only
// copies already hold the input's values in `output`; a kernel may then leave them alone (this one copies
// them all the same).
void RingBlurPass(uint8_t* output, int32_t outputRowBytes, const uint8_t* input, int32_t inputRowBytes,
                  int32_t firstRow, int32_t endRow, int32_t remaining, bool outputHoldsCopies,
                  const SpotImageShape& shape, const double* ringThresholds, const int32_t* passCounts,
                  const QVKRingKernel* ringKernels) noexcept;

// One row of the brightness phase: `destinationRow` receives `sourceRow` (which may be the same row) with
// every sample of a pixel whose ring factor is not exactly 1 scaled by that factor; four channels through
// their complements; only the first sample when `firstChannelOnly`. `rowRing` is RowRing for row `y`.
void RingBrightnessRow(uint8_t* destinationRow, const uint8_t* sourceRow, int32_t y, int32_t rowRing,
                       const SpotImageShape& shape, bool firstChannelOnly, const double* ringThresholds,
                       const double* brightnessFactors) noexcept;

}  // namespace qvk

#endif
