// The spot filter's fast paths: the same pass and row kernels as the plain ones (SpotPlainKernels), with
// the ring walk done span by span (RingSpans) and the per-sample arithmetic in vector lanes (SpotLanes).
// They produce exactly the plain kernels' bytes; pixels that the lanes do not cover go through the plain
// per-pixel code.
#ifndef QVK_SPOT_SPAN_KERNELS_H
#define QVK_SPOT_SPAN_KERNELS_H

#include <cstdint>

#include "spot/SpotLanes.h"
#include "spot/SpotPlainKernels.h"

namespace qvk {

// How the fast blur treats the due pixels of one ring.
struct RingAveragePlan {
    enum Kind : int32_t {
        kUnchanged,  // an identity kernel: nothing is written
        kLanes,      // the ring template with a centre weight that halves exactly: the pixels go to the lanes
        kPerPixel,   // any other kernel: every pixel through RingKernelAverage
    };
    // Which taps of a pixel lie outside the image, as a set of these flags.
    enum Edges : int32_t { kNoRowAbove = 1, kNoRowBelow = 2, kNoColumnLeft = 4, kNoColumnRight = 8, kEdgeCases = 16 };
    Kind kind;
    RingLaneWeights weights[kEdgeCases];  // for kLanes: by the taps a pixel lacks, its weight sum
};

// One plan per ring kernel, worked out by scalar code once per call.
void PlanRingAverages(const QVKRingKernel* ringKernels, RingAveragePlan* plans) noexcept;

// A band of one blur pass, `remaining` passes before the end: output rows `firstRow` to `endRow` - 1 as
// RingBlurRow makes them from `input`. `output` and `input` are distinct buffers of the shape's size. With
// `outputHoldsCopies`, the pixels that the pass only copies (of rings not yet taking part, or with an identity kernel)
// already hold the input's values in `output`, and are left as they are.
void RingBlurPassBySpans(uint8_t* output, int32_t outputRowBytes, const uint8_t* input, int32_t inputRowBytes,
                         int32_t firstRow, int32_t endRow, int32_t remaining, bool outputHoldsCopies,
                         const SpotImageShape& shape, const double* ringThresholds, const int32_t* passCounts,
                         const QVKRingKernel* ringKernels, const RingAveragePlan* plans,
                         const SpotLanes& lanes) noexcept;

// One row of the brightness phase, as RingBrightnessRow makes it.
void RingBrightnessRowBySpans(uint8_t* destinationRow, const uint8_t* sourceRow, int32_t y, int32_t rowRing,
                              const SpotImageShape& shape, bool firstChannelOnly, const double* ringThresholds,
                              const double* brightnessFactors, const SpotLanes& lanes) noexcept;

}  // namespace qvk

#endif
