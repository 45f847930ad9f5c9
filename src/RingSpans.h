// The runs of pixels of one row that the ring walk assigns to the same ring, found without a lookup per
// pixel.
//
// Along a row the squared distance falls up to the centre's column and rises after it, even after
// rounding (the rounding of a square and of a sum never reverses an order). So the pixels at which a
// hinted lookup keeps its hint form runs whose ends are threshold crossings of a monotone sequence: each
// end is found from the real crossing point and then settled by the walk's own comparisons at the
// pixels beside it, which makes every span exactly what the per-pixel walk gives.
#ifndef QVK_RING_SPANS_H
#define QVK_RING_SPANS_H

#include <cstdint>

#include "SpotFilter.h"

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
    RowRingSpans(int32_t y, int32_t rowRing, const SpotImageShape& shape, const double* ringThresholds) noexcept
        : y_(y),
          width_(shape.width),
          centreX_(shape.centreX),
          centreY_(shape.centreY),
          thresholds_(ringThresholds),
          next_(0),
          hint_(rowRing) {}

    // The next span; false once the row is done.
    bool Next(RingSpan& span) noexcept;

private:
    double Distance(int64_t x) const noexcept;
    // Where the hinted lookup with `ring` as its hint first answers another ring, among pixels first to
    // last; last + 1 when it never does.
    int64_t EndOnFallingSide(int32_t ring, int64_t first, int64_t last) const noexcept;
    int64_t EndOnRisingSide(int32_t ring, int64_t first, int64_t last) const noexcept;

    int32_t y_ = 0;
    int32_t width_ = 0;
    int32_t centreX_ = 0;
    int32_t centreY_ = 0;
    const double* thresholds_ = nullptr;
    int32_t next_ = 0;            // the first pixel not yet in a span
    int32_t hint_ = kNoRingHint;  // the ring of the pixel before it
};

}  // namespace qvk

#endif
