#include "threads/Bands.h"

#include <algorithm>
#include <atomic>

#include "threads/WorkerPool.h"

namespace qvk {

namespace {
// Bands a thread: more even out threads that the machine slows down, fewer cost less claiming.
constexpr int64_t kBandsPerThread = 4;

std::atomic<int64_t> minimumBandWork{kMinimumBandWork};
}  // namespace

void SetMinimumBandWorkForTesting(int64_t work) noexcept {
    minimumBandWork.store(work > 0 ? work : kMinimumBandWork, std::memory_order_relaxed);
}

Bands CutIntoBands(int32_t units, int64_t unitWork, int32_t granule) noexcept {
    granule = std::max(granule, 1);
    const int64_t granules = (int64_t{std::max(units, 0)} + granule - 1) / granule;
    const int64_t work = granules * granule * std::max<int64_t>(unitWork, 1);
    int64_t count = std::min(granules, work / minimumBandWork.load(std::memory_order_relaxed));
    if (count > 1) {
        // One thread makes the pass in one band, as it always did; so does a caller that no worker could
        // join.
        const int64_t threads = ThreadLimit();
        count = threads == 1 || !WorkersFree() ? 1 : std::min<int64_t>(count, threads * kBandsPerThread);
    }
    return Bands{static_cast<int32_t>(std::max<int64_t>(count, 1)), std::max(units, 0), granule};
}

StripsAndBands CutIntoStripsAndBands(int32_t columns, int32_t columnGranule, int32_t rows, int32_t minimumBandRows,
                                     int64_t unitWork) noexcept {
    columns = std::max(columns, 0);
    rows = std::max(rows, 0);
    columnGranule = std::max(columnGranule, 1);
    const int32_t wanted = CutIntoBands(rows, int64_t{columns} * std::max<int64_t>(unitWork, 1)).count;
    const int32_t strips = std::clamp(columns / columnGranule, 1, wanted);
    const int32_t mostBands = std::max(1, rows / std::max(minimumBandRows, 1));
    const int32_t bands = std::clamp((wanted + strips - 1) / strips, 1, mostBands);
    return {Bands{strips, columns, columnGranule}, Bands{bands, rows, 1}};
}

}  // namespace qvk
