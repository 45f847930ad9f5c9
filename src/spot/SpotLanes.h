// The spot filter's vector loops: runs of consecutive samples of a row, one sample per lane, each lane doing
// exactly the scalar arithmetic for its sample. One set per instruction set, each compiled for its own
// target over that target's double lanes (simd/Lanes*.h); the span kernels (SpotSpanKernels) run on the set
// that the dispatch table (SpotDispatch) binds them to, and do everything else in plain code.
//
// A lane is a sample (one channel of one pixel), never a tap: the taps of a sample are added in the scalar
// order within its lane, so no lane ever sums across another. The weights arrive as plain numbers worked out
// by scalar code; the loops only consume them.
#ifndef QVK_SPOT_LANES_H
#define QVK_SPOT_LANES_H

#include <cstdint>

namespace qvk {

// A ring kernel of the ring template (1, 2, 1 / 2, c, 2 / 1, 2, 1) as the lanes use it for pixels with a
// given set of taps in the image: half its centre weight, the sum of those taps' weights in the scalar
// order, and the rounded reciprocal of that sum, or NaN where the reciprocal is not a normal number.
struct RingLaneWeights {
    double halfCentre;
    double sum;
    double reciprocal;
};

// One input row widened for the lanes, from some sample on: the samples as doubles, and each doubled.
// Doubling is exact, so a doubled sample is exactly its product with an edge weight 2.
struct WidenedRow {
    const double* samples;
    const double* doubled;
};

// The lanes of one ring in a run of several: those before `end` (counted from the run's first sample, and
// after the previous stretch's end) take `weights`.
struct LaneStretch {
    int64_t end;
    RingLaneWeights weights;
};

// Where a lane loop also widens another input row over the samples it computes, so that this work overlaps
// its divisions: the row's samples from the first computed one on, and the widened row's slots there.
// `source` null: nothing to widen.
struct WidenAhead {
    const uint8_t* source;
    double* samples;
    double* doubled;
};

struct SpotLanes {
    // samples[k] = sample k of `source` as a double and doubled[k] = twice that, for k < count.
    void (*widen8)(double* samples, double* doubled, const uint8_t* source, int64_t count) noexcept;
    void (*widen16)(double* samples, double* doubled, const uint8_t* source, int64_t count) noexcept;

    // Output samples 0..count-1 (at `output`) of an inner run of a row, in the rings of `stretches` (the
    // last ending at count): sample k is its ring kernel's average over samples k - step, k and k + step
    // (`step` samples from one pixel to the next) of the rows above, at and below it, plus a quarter,
    // truncated. Samples 0..count-1 of `ahead` are widened on the way.
    void (*average8)(uint8_t* output, const WidenedRow& above, const WidenedRow& here, const WidenedRow& below,
                     int64_t count, int32_t step, const LaneStretch* stretches, const WidenAhead& ahead) noexcept;
    void (*average16)(uint8_t* output, const WidenedRow& above, const WidenedRow& here, const WidenedRow& below,
                      int64_t count, int32_t step, const LaneStretch* stretches, const WidenAhead& ahead) noexcept;

    // Samples 0, step, 2 step, ... (count of them, in place) scaled by `factor`, truncated and clamped to
    // the sample range; through their complements when `complement`.
    void (*scale8)(uint8_t* samples, int64_t count, int32_t step, double factor, bool complement) noexcept;
    void (*scale16)(uint8_t* samples, int64_t count, int32_t step, double factor, bool complement) noexcept;
};

// Each set is defined only where its instruction set can be compiled; use only what CpuRuns allows.
const SpotLanes& SpotLanesSSE2() noexcept;
const SpotLanes& SpotLanesAVX2() noexcept;
const SpotLanes& SpotLanesAVX512() noexcept;

}  // namespace qvk

#endif
