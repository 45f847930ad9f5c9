// Cutting the units of a pass (rows, columns) into bands for a parallel section.
#ifndef QVK_BANDS_H
#define QVK_BANDS_H

#include <cstdint>

namespace qvk {

// `count` bands over `units` units, each a whole number of granules but the last; band b covers
// [Begin(b), End(b)). Every unit lies in exactly one band, and the bands follow each other in order.
struct Bands {
    int32_t count;
    int32_t units;
    int32_t granule;

    int32_t Begin(int32_t band) const noexcept {
        const int64_t granules = (int64_t{units} + granule - 1) / granule;
        const int64_t begin = granules * band / count * granule;
        return static_cast<int32_t>(begin < units ? begin : units);
    }
    int32_t End(int32_t band) const noexcept { return Begin(band + 1); }
};

// Work below this many sample-taps (a blur tap each) per band costs less than sharing it out (waking a worker, the
// barrier): such work stays on the calling thread. Measured on the blur's and the spot filter's passes.
constexpr int64_t kMinimumBandWork = 50000;

// The bands of a pass of `units` units costing `unitWork` sample-taps each: one band when the pass is too
// small to share, otherwise a few bands a thread (so that a slow thread holds up little of the barrier), none
// smaller than kMinimumBandWork, and a granule's multiple each. Starts the pool only for work worth sharing.
Bands CutIntoBands(int32_t units, int64_t unitWork, int32_t granule = 1) noexcept;

// A pass over a grid of `columns` x `rows` units cut both ways: strips of whole `columnGranule`s of columns
// first, then, where the pass has more bands than strips, each strip into bands of rows, none shorter than
// `minimumBandRows` (when the rows allow two). Task t covers columns [FirstColumn(t), EndColumn(t)) of rows
// [FirstRow(t), EndRow(t)).
struct StripsAndBands {
    Bands strips;
    Bands bands;

    int32_t Count() const noexcept { return strips.count * bands.count; }
    int32_t FirstColumn(int32_t task) const noexcept { return strips.Begin(task % strips.count); }
    int32_t EndColumn(int32_t task) const noexcept { return strips.End(task % strips.count); }
    int32_t FirstRow(int32_t task) const noexcept { return bands.Begin(task / strips.count); }
    int32_t EndRow(int32_t task) const noexcept { return bands.End(task / strips.count); }
};

StripsAndBands CutIntoStripsAndBands(int32_t columns, int32_t columnGranule, int32_t rows, int32_t minimumBandRows,
                                     int64_t unitWork) noexcept;

// For tests only: cut work of any size down to `work` sample-taps a band, so that tiny images share their
// passes out too; 0 restores kMinimumBandWork. Never called by the shipped library.
void SetMinimumBandWorkForTesting(int64_t work) noexcept;

}  // namespace qvk

#endif
