#include "RingSpans.h"

#include <algorithm>
#include <cmath>

namespace qvk {

namespace {

// A guess held within [low, high], as an integer. A guess that is not a number is `low`.
int64_t ClampedGuess(double guess, int64_t low, int64_t high) noexcept {
    if (!(guess > static_cast<double>(low))) return low;
    if (guess >= static_cast<double>(high)) return high;
    return static_cast<int64_t>(guess);
}

// The first pixel of first..last at which `holds` is true, or last + 1; `holds` must be false and then
// true along the pixels. The guess only saves evaluations: whatever it is, the answer is settled by
// evaluating `holds` itself, at the guess and its neighbours and, when they do not decide, by bisection.
template <typename Predicate>
int64_t FirstWhere(int64_t first, int64_t last, double guess, Predicate holds) noexcept {
    int64_t low = first;      // the answer is in [low, high]
    int64_t high = last + 1;  // high = last + 1: none
    const int64_t probe = ClampedGuess(guess, low, high);
    for (const int64_t candidate : {probe, probe - 1, probe + 1}) {
        if (candidate < low || candidate >= high) continue;
        if (holds(candidate)) {
            high = candidate;
        } else {
            low = candidate + 1;
        }
    }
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

double RowRingSpans::Distance(int64_t x) const noexcept {
    // The walk's own distance, so that every comparison below is one the walk makes.
    return SquaredDistance(static_cast<int32_t>(x), y_, centreX_, centreY_);
}

// Pixels first..last lie at or left of the centre's column, where the distance falls from pixel to pixel.
// The hinted lookup leaves `ring` upward when the distance reaches the next ring's threshold, which on a
// falling stretch can only happen at its first pixel; it leaves downward once the distance drops below the
// ring's own threshold, and then at every pixel after: a crossing found by search.
int64_t RowRingSpans::EndOnFallingSide(int32_t ring, int64_t first, int64_t last) const noexcept {
    if (ring < kOutermostRing && Distance(first) >= thresholds_[ring + 1]) return first;
    if (ring == 0) return last + 1;
    const double threshold = thresholds_[ring];
    const double rowPart = static_cast<double>(int64_t{y_} - centreY_);
    const double gap = threshold - rowPart * rowPart;
    // Where (centreX - x)^2 + rowPart^2 = threshold: the first pixel right of centreX - sqrt(gap).
    const double guess = gap > 0.0 ? std::floor(centreX_ - std::sqrt(gap)) + 1.0 : static_cast<double>(last + 1);
    return FirstWhere(first, last, guess, [&](int64_t x) { return threshold > Distance(x); });
}

// Pixels first..last lie right of the centre's column, where the distance rises: the mirror of the above.
int64_t RowRingSpans::EndOnRisingSide(int32_t ring, int64_t first, int64_t last) const noexcept {
    if (ring > 0 && thresholds_[ring] > Distance(first)) return first;
    if (ring == kOutermostRing) return last + 1;
    const double threshold = thresholds_[ring + 1];
    const double rowPart = static_cast<double>(int64_t{y_} - centreY_);
    const double gap = threshold - rowPart * rowPart;
    const double guess = gap > 0.0 ? std::ceil(centreX_ + std::sqrt(gap)) : static_cast<double>(first);
    return FirstWhere(first, last, guess, [&](int64_t x) { return Distance(x) >= threshold; });
}

bool RowRingSpans::Next(RingSpan& span) noexcept {
    if (next_ >= width_) return false;
    const int32_t begin = next_;
    // The span's first pixel is looked up as the walk looks it up, hinted by the pixel before it.
    const int32_t ring = RingOfSquaredDistance(Distance(begin), thresholds_, hint_);
    // Every later pixel keeps the ring as long as the hinted lookup keeps its hint.
    const int64_t last = int64_t{width_} - 1;
    const int64_t fallingLast = std::min<int64_t>(last, centreX_);
    int64_t end = int64_t{begin} + 1;
    if (end <= fallingLast) end = EndOnFallingSide(ring, end, fallingLast);
    if (end > fallingLast && end <= last) end = EndOnRisingSide(ring, end, last);
    span = {begin, static_cast<int32_t>(end), ring};
    next_ = span.end;
    hint_ = ring;
    return true;
}

}  // namespace qvk
