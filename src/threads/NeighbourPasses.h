// Passes over bands of rows in which band b of a pass reads only bands b - 1, b and b + 1 of the pass before
// (a 3x3 neighbourhood, buffers alternating between passes): a band of the next pass begins as soon as those
// three are done, without a barrier between passes, so that a thread the machine holds up delays its
// neighbours only.
#ifndef QVK_NEIGHBOUR_PASSES_H
#define QVK_NEIGHBOUR_PASSES_H

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>

#include "threads/Bands.h"
#include "threads/WorkerPool.h"

namespace qvk {

namespace neighbour_passes {

// The most bands a run keeps track of; more are merged.
constexpr int32_t kMostBands = 512;

// Waits until band `band` has finished at least `passes` passes.
void AwaitPasses(const std::atomic<int32_t>& done, int32_t passes) noexcept;

}  // namespace neighbour_passes

// Runs task(pass, begin, end) for every pass in [0, passes) over the rows [begin, end) of every band, on the
// pool. `passDone(pass)` runs on the calling thread, in pass order, once every band of that pass is done (the
// host's progress); when it throws, no further band begins, and the exception leaves once the bands begun
// have ended.
template <typename Task, typename PassDone>
void RunNeighbourPasses(int32_t passes, Bands bands, const Task& task, PassDone&& passDone) {
    using neighbour_passes::AwaitPasses;
    if (passes <= 0) return;
    // As many tasks as a section counts; with one band the passes simply follow each other.
    bands.count = std::max(1, std::min({bands.count, neighbour_passes::kMostBands, INT32_MAX / passes}));
    struct Run {
        const Task& task;
        PassDone& passDone;
        Bands bands;
        int32_t passes;
        std::atomic<int32_t> done[neighbour_passes::kMostBands];  // passes each band has finished
        int32_t reported = 0;                                     // the caller's: passes handed to passDone
        std::exception_ptr failure;

        // Hands every pass that all bands have finished to passDone. False once passDone has thrown.
        bool Report() noexcept {
            try {
                while (reported < passes) {
                    for (int32_t b = 0; b < bands.count; ++b)
                        if (done[b].load(std::memory_order_acquire) <= reported) return true;
                    passDone(reported++);
                }
            } catch (...) {
                failure = std::current_exception();
                return false;
            }
            return true;
        }
    } run{task, passDone, bands, passes, {}, 0, nullptr};
    for (int32_t b = 0; b < bands.count; ++b)
        run.done[b].store(0, std::memory_order_relaxed);

    // Task t is band t % count of pass t / count: claimed in that order, each waits only for bands whose
    // tasks came before it and so have threads running them.
    RunSection(
        passes * bands.count,
        [](const void* context, int32_t t) noexcept {
            Run& r = *const_cast<Run*>(static_cast<const Run*>(context));
            const int32_t pass = t / r.bands.count;
            const int32_t band = t % r.bands.count;
            if (band > 0) AwaitPasses(r.done[band - 1], pass);
            AwaitPasses(r.done[band], pass);
            if (band + 1 < r.bands.count) AwaitPasses(r.done[band + 1], pass);
            r.task(pass, r.bands.Begin(band), r.bands.End(band));
            r.done[band].store(pass + 1, std::memory_order_release);
        },
        &run, [](void* context) noexcept { return static_cast<Run*>(context)->Report(); }, &run);
    if (run.failure) std::rethrow_exception(run.failure);
    run.Report();
    if (run.failure) std::rethrow_exception(run.failure);
}

}  // namespace qvk

#endif
