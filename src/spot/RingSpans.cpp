#include "spot/RingSpans.h"

#include <algorithm>
#include <cmath>

namespace qvk {

namespace {

// The first pixel right of (or, `reached`, at or right of) the real point `crossing`, held within
// [low, high]; `low` when the crossing is not a number. Rounded by conversion rather than by floor and
// ceil, which the baseline instruction set lacks: below `low` nothing needs rounding.
int64_t PixelAfter(double crossing, bool reached, int64_t low, int64_t high) noexcept {
    if (!(crossing >= static_cast<double>(low))) return low;
    if (crossing >= static_cast<double>(high)) return high;
    const int64_t whole = static_cast<int64_t>(crossing);  // toward zero, here downward
    return reached && static_cast<double>(whole) == crossing ? whole : whole + 1;
}

// The first pixel of first..last at which `holds` is true, or last + 1; `holds` must be false and then
// true along the pixels. The guess `probe` (within first..last + 1) only saves evaluations: whatever it is, the answer
// is settled by evaluating `holds` itself, at the guess and the pixel before it (both at once, as they nearly always
// decide) and, when they do not, by bisection.
template <typename Predicate>
int64_t FirstWhere(int64_t first, int64_t last, int64_t probe, Predicate holds) noexcept {
    const bool holdsAtProbe = probe > last || holds(probe);
    const bool holdsBefore = probe > first && holds(probe - 1);
    if (holdsAtProbe && !holdsBefore) return probe;
    int64_t low = holdsBefore ? first : probe + 1;  // the answer is in [low, high]; high = last + 1: none
    int64_t high = holdsBefore ? probe - 1 : last + 1;
    while (low < high) {
        const int64_t middle = low + (high - low) / 2;
        if (holds(middle)) {
            high = middle;
        } else {
            low = middle + 1;
        }
    }
    return low;
}

}  // namespace

RowRingSpans::RowRingSpans(int32_t y, int32_t rowRing, const SpotImageShape& shape,
                           const double* ringThresholds) noexcept
    : width_(shape.width), centreX_(shape.centreX), thresholds_(ringThresholds), hint_(rowRing) {
    const double rowPart = static_cast<double>(int64_t{y} - shape.centreY);
    rowSquare_ = rowPart * rowPart;
    if (width_ > 0) byCrossings_ = FindCrossings();
}

bool RowRingSpans::FindCrossings() noexcept {
    const int64_t width = width_;
    const int32_t fallingEnd = static_cast<int32_t>(std::clamp<int64_t>(int64_t{centreX_} + 1, 0, width));
    // A pixel's distance depends only on how many columns m it lies from the centre's, the same on either
    // side: the pixels at or above a threshold are those at least some m away, the first such m found
    // once for both sides, among the distances the row has (up to `farthest` columns away).
    const int64_t farthest = std::max<int64_t>(std::abs(int64_t{centreX_}), std::abs(width - 1 - centreX_));
    const auto distanceAt = [&](int64_t columns) { return Distance(int64_t{centreX_} + columns); };
    const double atFirst = Distance(0);
    int32_t below[kRingCount] = {}, reached[kRingCount] = {};  // entry 0 unused: ring 0 has no inner bound
    for (int32_t ring = 1; ring < kRingCount; ++ring) {
        const double threshold = thresholds_[ring];
        const double gap = threshold - rowSquare_;
        // No distance is below the row's square: with the threshold at or under it, every pixel reaches it.
        int64_t columns = 0;
        if (gap > 0.0) {
            const int64_t guess = PixelAfter(std::sqrt(gap), true, 1, farthest + 1);
            columns = FirstWhere(1, farthest, guess, [&](int64_t m) { return distanceAt(m) >= threshold; });
        }
        // Falling stretch: below the threshold right of centreX - columns; rising: reached from centreX +
        // columns on (never, when no distance reaches it).
        below[ring] = static_cast<int32_t>(std::clamp<int64_t>(int64_t{centreX_} - columns + 1, 0, fallingEnd));
        reached[ring] = columns > farthest
                            ? width_
                            : static_cast<int32_t>(std::clamp<int64_t>(int64_t{centreX_} + columns, fallingEnd, width));
    }
    // The first pixel: the hinted lookup must answer the full search's ring.
    const int32_t firstRing = RingOfSquaredDistance(atFirst, thresholds_, kNoRingHint);
    if (RingOfSquaredDistance(atFirst, thresholds_, hint_) != firstRing) return false;
    // No step crosses two thresholds: within each stretch no two of them are crossed at one pixel (the
    // first pixel of a stretch is not a step within it), ...
    for (int32_t ring = 1; ring < kOutermostRing; ++ring) {
        if (below[ring] == below[ring + 1] && below[ring] > 0 && below[ring] < fallingEnd) return false;
        if (reached[ring] == reached[ring + 1] && reached[ring] > fallingEnd && reached[ring] < width_) return false;
    }
    // ... and the step from the falling stretch to the rising one gains at most one ring.
    if (fallingEnd > 0 && fallingEnd < width_) {
        int32_t ringBefore = 0, ringAfter = 0;
        for (int32_t ring = 1; ring < kRingCount; ++ring) {
            ringBefore += below[ring] == fallingEnd;
            ringAfter += reached[ring] == fallingEnd;
        }
        if (ringAfter > ringBefore + 1) return false;
    }
    fallingEnd_ = fallingEnd;
    std::copy(below, below + kRingCount, below_);
    std::copy(reached, reached + kRingCount, reached_);
    nextRing_ = firstRing;
    return true;
}

double RowRingSpans::Distance(int64_t x) const noexcept {
    // SquaredDistance's own operations, with the row's square taken once: the same double.
    const double columnPart = static_cast<double>(x - centreX_);
    return columnPart * columnPart + rowSquare_;
}

// Pixels first..last lie at or left of the centre's column, where the distance falls from pixel to pixel.
// The hinted lookup leaves `ring` upward when the distance reaches the next ring's threshold, which on a
// falling stretch can only happen at its first pixel; it leaves downward once the distance drops below the
// ring's own threshold, and then at every pixel after: a crossing found by search.
int64_t RowRingSpans::EndOnFallingSide(int32_t ring, int64_t first, int64_t last, bool held,
                                       bool& downward) const noexcept {
    downward = false;
    if (!held && ring < kOutermostRing && Distance(first) >= thresholds_[ring + 1]) return first;
    if (ring == 0) return last + 1;
    downward = true;  // if it ends
    const double threshold = thresholds_[ring];
    const double gap = threshold - rowSquare_;
    // Where (centreX - x)^2 + rowSquare = threshold: the first pixel right of centreX - sqrt(gap).
    const int64_t guess = gap > 0.0 ? PixelAfter(centreX_ - std::sqrt(gap), false, first, last + 1) : last + 1;
    return FirstWhere(first, last, guess, [&](int64_t x) { return threshold > Distance(x); });
}

// Pixels first..last lie right of the centre's column, where the distance rises: the mirror of the above.
int64_t RowRingSpans::EndOnRisingSide(int32_t ring, int64_t first, int64_t last, bool held,
                                      bool& downward) const noexcept {
    downward = true;
    if (!held && ring > 0 && thresholds_[ring] > Distance(first)) return first;
    downward = false;  // if it ends
    if (ring == kOutermostRing) return last + 1;
    const double threshold = thresholds_[ring + 1];
    const double gap = threshold - rowSquare_;
    const int64_t guess = gap > 0.0 ? PixelAfter(centreX_ + std::sqrt(gap), true, first, last + 1) : first;
    return FirstWhere(first, last, guess, [&](int64_t x) { return Distance(x) >= threshold; });
}

bool RowRingSpans::Next(RingSpan& span) noexcept {
    if (next_ >= width_) return false;
    const int32_t begin = next_;
    if (byCrossings_) {
        // Each step changes the ring by one: down where the falling stretch drops below the ring's
        // threshold, else up where the rising stretch reaches the next one.
        const int32_t ring = nextRing_;
        int32_t end;
        if (begin < fallingEnd_ && ring > 0 && below_[ring] < fallingEnd_) {
            end = below_[ring];
            nextRing_ = ring - 1;
        } else {
            end = ring < kOutermostRing ? reached_[ring + 1] : width_;
            nextRing_ = ring + 1;
        }
        span = {begin, end, ring};
        next_ = end;
        return true;
    }
    // The span's first pixel has the ring that the walk's hinted lookup gives it. After a span's end that
    // ring is known: the end is the first pixel where one of the lookup's two tests left the hint, and the
    // lookup then answers the ring on that test's side (both cannot hold, the thresholds ascending).
    const bool known = nextRing_ != kNoRingHint;
    const int32_t ring = known ? nextRing_ : RingOfSquaredDistance(Distance(begin), thresholds_, hint_);
    // Every later pixel keeps the ring as long as the hinted lookup keeps its hint.
    const int64_t last = int64_t{width_} - 1;
    const int64_t fallingLast = std::min<int64_t>(last, centreX_);
    int64_t end = int64_t{begin} + 1;
    // A ring entered downward has its outer bound at `begin`, which a falling stretch keeps; one entered
    // upward has its inner bound there, which a rising stretch keeps.
    bool leftDownward = false;  // which of the lookup's tests ends the span
    if (end <= fallingLast) end = EndOnFallingSide(ring, end, fallingLast, known && enteredDownward_, leftDownward);
    if (end > fallingLast && end <= last) {
        // When the span crossed a falling stretch, it held its inner bound at the centre's column, the
        // lowest point; else the rising stretch starts at `begin` + 1.
        const bool held = begin < fallingLast || (known && !enteredDownward_);
        end = EndOnRisingSide(ring, end, last, held, leftDownward);
    }
    span = {begin, static_cast<int32_t>(end), ring};
    next_ = span.end;
    hint_ = ring;
    enteredDownward_ = leftDownward;
    nextRing_ = end <= last ? (leftDownward ? ring - 1 : ring + 1) : kNoRingHint;
    return true;
}

}  // namespace qvk
