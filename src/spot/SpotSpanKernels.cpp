#include "spot/SpotSpanKernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "spot/RingSpans.h"

namespace qvk {

namespace {

// A pass goes over the image in blocks of rows, and each block in strips of columns: the widened rows of a
// strip (and of one pixel on either side) fit fixed buffers on the stack whatever the image's width, and
// the spans of a row are found once per pass, however many strips the row has. A pass takes about 55 KB
// of stack: 45 KB of widened rows, of which the 33 KB in use stay in the first-level cache, and 9 KB of
// row cursors.
constexpr int32_t kBlockRows = 32;
constexpr int32_t kStripSamples = 512;
constexpr int32_t kMostChannels = 4;
constexpr int32_t kWidenedSamples = kStripSamples + 2 * kMostChannels;
// The rows above, at and below the output row, and the one being widened for later.
constexpr int32_t kWidenedSlots = 4;
// Each widened row starts a quarter of 4 KB after the last (its end is left unused): a lane loop stores
// into one slot while it loads from the others a little further on, and a load whose address matched a
// pending store's in the low 12 bits would wait for it.
constexpr int32_t kWidenedStride = 640;
static_assert(kWidenedStride >= kWidenedSamples && kWidenedStride * sizeof(double) % 4096 == 1024);
// The spans that one lane run may hold: a run ends early when full.
constexpr int32_t kRunStretches = 16;
// Runs of samples this short are widened in place rather than by the lanes.
constexpr int64_t kFewSamples = 8;

// Where a row's walk has got to: the spans not yet handed out, and the one that the last strip left
// unfinished, if any.
struct RowSpanCursor {
    RowRingSpans spans;
    RingSpan pending{0, 0, 0};
    bool hasPending = false;

    bool Current(RingSpan& span) noexcept {
        if (!hasPending) hasPending = spans.Next(pending);
        span = pending;
        return hasPending;
    }
    void Finish() noexcept { hasPending = false; }
};

// One blur pass over the columns stripBegin..stripEnd - 1 of the rows blockBegin..blockEnd - 1, row by row
// from the top.
class StripBlur {
public:
    StripBlur(uint8_t* output, int32_t outputRowBytes, const uint8_t* input, int32_t inputRowBytes, int32_t remaining,
              bool outputHoldsCopies, const SpotImageShape& shape, const int32_t* passCounts,
              const QVKRingKernel* ringKernels, const RingAveragePlan* plans, const SpotLanes& lanes,
              int32_t blockBegin, int32_t blockEnd, int32_t stripBegin, int32_t stripEnd) noexcept
        : output_(output),
          outputRowBytes_(outputRowBytes),
          input_(input),
          inputRowBytes_(inputRowBytes),
          remaining_(remaining),
          outputHoldsCopies_(outputHoldsCopies),
          shape_(shape),
          passCounts_(passCounts),
          ringKernels_(ringKernels),
          plans_(plans),
          widen_(shape.bitsPerChannel == 16 ? lanes.widen16 : lanes.widen8),
          average_(shape.bitsPerChannel == 16 ? lanes.average16 : lanes.average8),
          stripBegin_(stripBegin),
          stripEnd_(stripEnd),
          widenedBegin_(stripBegin - 1),
          // The rows of the block and the one on either side, within the image.
          lastWidened_(std::min(shape.height - 1, blockEnd)) {
        // A pixel outside the image is a tap of weight 0 to the lanes: its widened samples are 0, and adding
        // 0 leaves a sum of samples and weights of at least 0 exactly as it was. Columns -1 and width of every
        // slot are such pixels, and so are the rows above and below the image, whose slot holds only zeros.
        const int64_t padding = shape_.channels;
        for (int32_t slot = 0; slot < kWidenedSlots; ++slot) {
            for (const int32_t x : {int32_t{-1}, shape.width}) {
                if (x < stripBegin - 1 || x > stripEnd) continue;
                std::fill_n(Samples(slot) + WidenedIndex(x), padding, 0.0);
                std::fill_n(Doubled(slot) + WidenedIndex(x), padding, 0.0);
            }
        }
        if (blockBegin == 0 || blockEnd == shape.height) std::fill_n(outside_, WidenedIndex(stripEnd + 1), 0.0);
        for (int32_t row = std::max(0, blockBegin - 1); row <= std::min(blockBegin + 1, lastWidened_); ++row)
            Widen(row, stripBegin - 1, stripEnd + 1);
    }

    // Output row y within the strip: each span copied from the input (unless the output holds the copy
    // already), or its pixels recomputed when the span's ring takes part in this pass. The pixels of
    // consecutive such spans go to the lanes together, as one run. Meanwhile input row y + 2, which the next
    // rows need, is widened span by span, within the lane runs where they cover it, so that this work
    // overlaps the lanes' arithmetic.
    void Row(int32_t y, RowSpanCursor& cursor) noexcept {
        const int32_t ahead = y + 2 <= lastWidened_ ? y + 2 : -1;
        if (ahead >= 0) {
            Widen(ahead, stripBegin_ - 1, stripBegin_);
            Widen(ahead, stripEnd_, stripEnd_ + 1);
        }
        const int32_t rowEdges =
            (y == 0 ? RingAveragePlan::kNoRowAbove : 0) | (y == shape_.height - 1 ? RingAveragePlan::kNoRowBelow : 0);
        // The image rows that the next row reads and writes are far apart in memory: fetch them now.
        if (y + 3 <= lastWidened_) {
            const int32_t first = std::max(stripBegin_ - 1, 0);
            Prefetch(InputPixel(first, y + 3), std::min(stripEnd_ + 1, shape_.width) - first, false);
        }
        if (y + 1 < shape_.height) Prefetch(OutputPixel(stripBegin_, y + 1), stripEnd_ - stripBegin_, true);
        LaneRun run(y, ahead);
        RingSpan span;
        while (cursor.Current(span)) {
            const int32_t begin = std::max(span.begin, stripBegin_);
            const int32_t end = std::min(span.end, stripEnd_);
            const RingAveragePlan& plan = plans_[span.ring];
            const QVKRingKernel& kernel = ringKernels_[span.ring];
            const bool toLanes = plan.kind == RingAveragePlan::kLanes && passCounts_[span.ring] >= remaining_;
            if (toLanes) {
                ExtendByEdges(run, begin, end, plan, rowEdges);
            } else if (passCounts_[span.ring] < remaining_ || plan.kind == RingAveragePlan::kUnchanged) {
                if (!outputHoldsCopies_) Copy(y, begin, end);
            } else {
                PerPixel(y, begin, end, kernel);
            }
            if (ahead >= 0 && !toLanes) Widen(ahead, begin, end);
            if (span.end > stripEnd_) break;  // the span goes on in the next strip
            cursor.Finish();
            if (span.end == stripEnd_) break;
        }
        Flush(run);
    }

private:
    uint8_t* OutputPixel(int32_t x, int32_t y) const {
        return output_ + int64_t{outputRowBytes_} * y + int64_t{shape_.bytesPerPixel} * x;
    }
    const uint8_t* InputPixel(int32_t x, int32_t y) const {
        return input_ + int64_t{inputRowBytes_} * y + int64_t{shape_.bytesPerPixel} * x;
    }
    // Where widened pixel x of a slot starts.
    int64_t WidenedIndex(int32_t x) const { return (int64_t{x} - widenedBegin_) * shape_.channels; }

    void Prefetch(const uint8_t* first, int32_t pixels, bool forWriting) const {
        const int64_t bytes = int64_t{pixels} * shape_.bytesPerPixel;
        for (int64_t offset = 0; offset < bytes; offset += 64) {
            if (forWriting) {
                __builtin_prefetch(first + offset, 1);
            } else {
                __builtin_prefetch(first + offset, 0);
            }
        }
    }

    void Copy(int32_t y, int32_t begin, int32_t end) {
        if (begin < end) {
            std::memmove(OutputPixel(begin, y), InputPixel(begin, y),
                         static_cast<size_t>(int64_t{shape_.bytesPerPixel} * (end - begin)));
        }
    }

    // The plain per-pixel average, which leaves a pixel it does not write as copied.
    void PerPixel(int32_t y, int32_t begin, int32_t end, const QVKRingKernel& kernel) {
        Copy(y, begin, end);
        for (int32_t x = begin; x < end; ++x)
            RingKernelAverage(OutputPixel(x, y), x, y, input_, inputRowBytes_, kernel, shape_);
    }

    // Pixels of consecutive spans, waiting to go to the lanes together. A kernel that the lanes take has
    // only positive weights, so the taps of a pixel, itself among them, have a positive weight sum, and
    // every sample is written. Row `ahead` (if not -1) is widened over them on the way.
    struct LaneRun {
        LaneRun(int32_t row, int32_t aheadRow) : y(row), ahead(aheadRow) {}
        int32_t y;
        int32_t ahead;
        int32_t begin = 0;
        int32_t end = 0;
        int32_t count = 0;  // stretches
        LaneStretch stretches[kRunStretches];
    };

    // Pixels begin..end - 1 of one ring: those of the first and the last column lack the taps beyond the
    // image, so their weight sum is that of the taps they have.
    void ExtendByEdges(LaneRun& run, int32_t begin, int32_t end, const RingAveragePlan& plan, int32_t rowEdges) {
        const int32_t lastColumn = shape_.width - 1;
        int32_t x = begin;
        if (x == 0) {
            const int32_t edges =
                rowEdges | RingAveragePlan::kNoColumnLeft | (lastColumn == 0 ? RingAveragePlan::kNoColumnRight : 0);
            Extend(run, 0, 1, plan.weights[edges]);
            x = 1;
        }
        const int32_t innerEnd = std::min(end, lastColumn);
        if (x < innerEnd) {
            Extend(run, x, innerEnd, plan.weights[rowEdges]);
            x = innerEnd;
        }
        if (x < end) Extend(run, x, end, plan.weights[rowEdges | RingAveragePlan::kNoColumnRight]);
    }

    void Extend(LaneRun& run, int32_t begin, int32_t end, const RingLaneWeights& weights) {
        if (run.count == kRunStretches || (run.count > 0 && run.end != begin)) Flush(run);
        if (run.count == 0) run.begin = begin;
        run.end = end;
        run.stretches[run.count++] = {int64_t{end - run.begin} * shape_.channels, weights};
    }

    void Flush(LaneRun& run) {
        if (run.count == 0) return;
        const int64_t first = WidenedIndex(run.begin);
        WidenAhead widen{nullptr, nullptr, nullptr};
        if (run.ahead >= 0) {
            const int32_t slot = run.ahead % kWidenedSlots;
            widen = {InputPixel(run.begin, run.ahead), Samples(slot) + first, Doubled(slot) + first};
        }
        average_(OutputPixel(run.begin, run.y), Widened(run.y - 1, first), Widened(run.y, first),
                 Widened(run.y + 1, first), int64_t{run.end - run.begin} * shape_.channels, shape_.channels,
                 run.stretches, widen);
        run.count = 0;
    }

    // Pixels begin..end - 1 of input row `row` that lie in the image, widened into the row's slot. Every
    // row of the block has its rows widened before it is reached: the first ones by the constructor, each
    // later one while the row two above it is done. Rows go downward, so the slot of row - 4 is free by then.
    void Widen(int32_t row, int32_t begin, int32_t end) {
        begin = std::max(begin, 0);
        end = std::min(end, shape_.width);
        if (begin >= end) return;
        const int32_t slot = row % kWidenedSlots;
        const int64_t first = WidenedIndex(begin);
        const int64_t count = int64_t{end - begin} * shape_.channels;
        double* samples = Samples(slot) + first;
        double* doubled = Doubled(slot) + first;
        const uint8_t* source = InputPixel(begin, row);
        if (count > kFewSamples) {
            widen_(samples, doubled, source, count);
            return;
        }
        // A pixel or two (a strip's neighbour, an image border): not worth a call into the lanes. The same
        // exact conversion and doubling.
        for (int64_t k = 0; k < count; ++k) {
            double value;
            if (shape_.bitsPerChannel == 16) {
                uint16_t sample;
                std::memcpy(&sample, source + 2 * k, sizeof sample);
                value = sample;
            } else {
                value = source[k];
            }
            samples[k] = value;
            doubled[k] = value + value;
        }
    }
    WidenedRow Widened(int32_t row, int64_t first) const {
        if (row < 0 || row >= shape_.height) return {outside_ + first, outside_ + first};
        const int32_t slot = row % kWidenedSlots;
        return {Samples(slot) + first, Doubled(slot) + first};
    }

    uint8_t* output_;
    int32_t outputRowBytes_;
    const uint8_t* input_;
    int32_t inputRowBytes_;
    int32_t remaining_;
    bool outputHoldsCopies_;
    const SpotImageShape& shape_;
    const int32_t* passCounts_;
    const QVKRingKernel* ringKernels_;
    const RingAveragePlan* plans_;
    decltype(SpotLanes::widen8) widen_;
    decltype(SpotLanes::average8) average_;
    int32_t stripBegin_;
    int32_t stripEnd_;
    int32_t widenedBegin_;  // the first widened column: the strip's first but one, which may be -1
    int32_t lastWidened_;
    double* Samples(int32_t slot) { return widened_[slot]; }
    double* Doubled(int32_t slot) { return widened_[kWidenedSlots + slot]; }
    const double* Samples(int32_t slot) const { return widened_[slot]; }
    const double* Doubled(int32_t slot) const { return widened_[kWidenedSlots + slot]; }

    // The samples of each slot, then the doubled samples of each slot.
    alignas(64) double widened_[2 * kWidenedSlots][kWidenedStride];
    // The samples, and doubled samples, of a row outside the image; written only in blocks that need it.
    alignas(64) double outside_[kWidenedSamples];
};

}  // namespace

void PlanRingAverages(const QVKRingKernel* ringKernels, RingAveragePlan* plans) noexcept {
    for (int32_t ring = 0; ring < kRingCount; ++ring) {
        const QVKRingKernel& kernel = ringKernels[ring];
        const auto& w = kernel.weights;
        RingAveragePlan& plan = plans[ring];
        plan = {RingAveragePlan::kPerPixel, {}};
        if (kernel.isIdentity) {
            plan.kind = RingAveragePlan::kUnchanged;
            continue;
        }
        // The lanes take the products of the ring template: a corner's is its sample, an edge's its doubled
        // sample, the centre's half the weight times the doubled sample, which needs a centre weight that
        // halves exactly (a normal half) and is positive, so that no tap is skipped.
        const double centre = w[1][1];
        const double halfCentre = centre / 2.0;
        const bool ringTemplate = w[0][0] == 1.0 && w[0][1] == 2.0 && w[0][2] == 1.0 && w[1][0] == 2.0 &&
                                  w[1][2] == 2.0 && w[2][0] == 1.0 && w[2][1] == 2.0 && w[2][2] == 1.0 &&
                                  centre > 0.0 && std::isnormal(halfCentre) && halfCentre * 2.0 == centre;
        if (!ringTemplate) continue;
        plan.kind = RingAveragePlan::kLanes;
        for (int32_t edges = 0; edges < RingAveragePlan::kEdgeCases; ++edges) {
            // The weight sum of the taps that lie in the image, added in the scalar order.
            double sum = 0.0;
            for (int32_t row = 0; row < 3; ++row) {
                if ((row == 0 && (edges & RingAveragePlan::kNoRowAbove)) ||
                    (row == 2 && (edges & RingAveragePlan::kNoRowBelow)))
                    continue;
                for (int32_t column = 0; column < 3; ++column) {
                    if ((column == 0 && (edges & RingAveragePlan::kNoColumnLeft)) ||
                        (column == 2 && (edges & RingAveragePlan::kNoColumnRight)))
                        continue;
                    sum += w[row][column];
                }
            }
            // Lanes that may multiply by the reciprocal instead of dividing need it normal, so that its error
            // is relative; NaN makes them divide.
            const double reciprocal = 1.0 / sum;
            plan.weights[edges] = {halfCentre, sum,
                                   std::isnormal(reciprocal) ? reciprocal : std::numeric_limits<double>::quiet_NaN()};
        }
    }
}

void RingBlurPassBySpans(uint8_t* output, int32_t outputRowBytes, const uint8_t* input, int32_t inputRowBytes,
                         int32_t firstRow, int32_t endRow, int32_t remaining, bool outputHoldsCopies,
                         const SpotImageShape& shape, const double* ringThresholds, const int32_t* passCounts,
                         const QVKRingKernel* ringKernels, const RingAveragePlan* plans,
                         const SpotLanes& lanes) noexcept {
    // Every output pixel depends only on the input, so blocks and strips may be done in any order.
    // Strips of equal width, so that no row ends in a strip of a few pixels, which costs as much to set
    // up as a wide one.
    const int64_t widestStrip = kStripSamples / shape.channels;
    const int64_t strips = std::max<int64_t>(1, (int64_t{shape.width} + widestStrip - 1) / widestStrip);
    const int32_t stripPixels = static_cast<int32_t>((int64_t{shape.width} + strips - 1) / strips);
    // A band's first row searches every ring: it finds the ring that the hinted walk from the top would.
    int32_t rowRing = kNoRingHint;
    for (int32_t blockBegin = firstRow; blockBegin < endRow; blockBegin += kBlockRows) {
        const int32_t blockEnd = std::min(endRow, blockBegin + kBlockRows);
        RowSpanCursor cursors[kBlockRows];
        for (int32_t y = blockBegin; y < blockEnd; ++y) {
            rowRing = RowRing(y, rowRing, shape, ringThresholds);
            cursors[y - blockBegin].spans = RowRingSpans(y, rowRing, shape, ringThresholds);
        }
        for (int32_t stripBegin = 0; stripBegin < shape.width;) {
            const int32_t stripEnd =
                static_cast<int32_t>(std::min<int64_t>(shape.width, int64_t{stripBegin} + stripPixels));
            StripBlur strip(output, outputRowBytes, input, inputRowBytes, remaining, outputHoldsCopies, shape,
                            passCounts, ringKernels, plans, lanes, blockBegin, blockEnd, stripBegin, stripEnd);
            for (int32_t y = blockBegin; y < blockEnd; ++y)
                strip.Row(y, cursors[y - blockBegin]);
            stripBegin = stripEnd;
        }
    }
}

void RingBrightnessRowBySpans(uint8_t* destinationRow, const uint8_t* sourceRow, int32_t y, int32_t rowRing,
                              const SpotImageShape& shape, bool firstChannelOnly, const double* ringThresholds,
                              const double* brightnessFactors, const SpotLanes& lanes) noexcept {
    // Each sample depends only on itself, so scaling the copy in place equals scaling from the source.
    if (destinationRow != sourceRow) std::memmove(destinationRow, sourceRow, static_cast<size_t>(shape.RowLength()));
    const auto scale = shape.bitsPerChannel == 16 ? lanes.scale16 : lanes.scale8;
    RowRingSpans spans(y, rowRing, shape, ringThresholds);
    RingSpan span;
    while (spans.Next(span)) {
        const double factor = brightnessFactors[span.ring];
        if (factor == 1.0) continue;
        uint8_t* first = destinationRow + int64_t{shape.bytesPerPixel} * span.begin;
        const int64_t pixels = span.end - span.begin;
        if (firstChannelOnly) {
            scale(first, pixels, shape.channels, factor, false);
        } else {
            scale(first, pixels * shape.channels, 1, factor, shape.channels == 4);
        }
    }
}

}  // namespace qvk
