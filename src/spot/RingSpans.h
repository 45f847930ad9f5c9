// The runs of pixels of one row that the ring walk assigns to the same ring, found without a lookup per
// pixel.
//
// Along a row the squared distance falls up to the centre's column and rises after it, even after
// rounding (the rounding of a square and of a sum never reverses an order). So the pixels at which a
// hinted lookup keeps its hint form runs whose ends are threshold crossings of a monotone sequence: each
// end is found from the real crossing point and then settled by the walk's own comparisons at the
// pixels beside it, which makes every span exactly what the per-pixel walk gives.
//
// Nearly always the walk never lags: its first pixel gets the ring a full search would give, and no step
// from pixel to pixel crosses two thresholds, so every hinted lookup answers the full search's ring. Then
// the crossings of all thresholds are found at once, independently of one another, and the spans follow
// from them. Otherwise the spans are found one after another, each from where the last one ended.
#ifndef QVK_RING_SPANS_H
#define QVK_RING_SPANS_H

#include <cstdint>

#include "spot/SpotPlainKernels.h"

namespace qvk {

// Pixels begin to end - 1 of a row, all in `ring`.
struct RingSpan {
    int32_t begin;
    int32_t end;
    int32_t ring;
};

// The spans of row `y` from left to right, in the order of the ring walk. `rowRing` is RowRing for the
// row, the hint of its leftmost pixel; `ringThresholds` has 25 ascending entries, the first 0.
class RowRingSpans {
public:
    RowRingSpans() noexcept = default;  // a row without pixels
    RowRingSpans(int32_t y, int32_t rowRing, const SpotImageShape& shape, const double* ringThresholds) noexcept;

    // The next span; false once the row is done.
    bool Next(RingSpan& span) noexcept;

private:
    double Distance(int64_t x) const noexcept;
    // Finds the crossings of every threshold; false, and nothing changed, when the walk would lag.
    bool FindCrossings() noexcept;
    // Where the hinted lookup with `ring` as its hint first answers another ring, among pixels first to
    // last; last + 1 when it never does. `held` tells that the pixel before `first` is known to hold the
    // bound that the slope of the stretch cannot break (below the ring's outer threshold on a falling
    // stretch, at or above its inner one on a rising stretch), so that `first` needs no test of it.
    // `downward` tells, for an end within the pixels, whether the lookup leaves the ring downward there.
    int64_t EndOnFallingSide(int32_t ring, int64_t first, int64_t last, bool held, bool& downward) const noexcept;
    int64_t EndOnRisingSide(int32_t ring, int64_t first, int64_t last, bool held, bool& downward) const noexcept;

    int32_t width_ = 0;
    int32_t centreX_ = 0;
    const double* thresholds_ = nullptr;
    double rowSquare_ = 0.0;      // (y - centreY)^2, the row's part of every squared distance
    int32_t next_ = 0;            // the first pixel not yet in a span
    int32_t hint_ = kNoRingHint;  // the ring of the pixel before it
    // The ring of pixel next_ when the last span's end already told it, else kNoRingHint; and whether that
    // ring was entered downward (its outer bound held there) or upward (its inner bound held).
    int32_t nextRing_ = kNoRingHint;
    bool enteredDownward_ = false;
    // Spans from the crossings, where the walk does not lag: pixels 0..fallingEnd_ - 1 lie at or left of
    // the centre's column; below_[k] is the first of them whose distance is below threshold k
    // (fallingEnd_ if none), reached_[k] the first pixel right of them whose distance is at or above it
    // (the width if none).
    bool byCrossings_ = false;
    int32_t fallingEnd_ = 0;
    int32_t below_[kRingCount] = {};
    int32_t reached_[kRingCount] = {};
};

}  // namespace qvk

#endif
