// Passes over bands of rows in which band b of a pass reads only bands b - 1, b and b + 1 of the pass before
// (a 3x3 neighbourhood, buffers alternating between passes): a band's next pass may run as soon as its
// neighbours have caught up, without a barrier between passes, so that a thread the machine holds up delays
// its neighbours only.
//
// Each thread that joins has a band of its own and runs that band's passes one after another while it can:
// a band's rows then stay in the cache of one core from pass to pass instead of moving to whichever thread
// comes next. A thread whose band must wait advances any other band that is ready, so the calling thread
// alone finishes every band when no worker joins, and no thread ever waits for one that is not running.
#ifndef QVK_NEIGHBOUR_PASSES_H
#define QVK_NEIGHBOUR_PASSES_H

#include <pthread.h>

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

// A thread found no band to advance: a short pause, and now and then the core goes to whoever else is
// runnable, the thread in the middle of a neighbouring band perhaps.
void Idle(int32_t& spins) noexcept;

}  // namespace neighbour_passes

// Runs task(pass, begin, end) for every pass in [0, passes) over the rows [begin, end) of every band, on the
// pool. `passDone(pass)` runs on the calling thread, in pass order, once every band of that pass is done (the
// host's progress); when it throws, no further band begins, and the exception leaves once the bands begun
// have ended.
template <typename Task, typename PassDone>
void RunNeighbourPasses(int32_t passes, Bands bands, const Task& task, PassDone&& passDone) {
    if (passes <= 0) return;
    bands.count = std::max(1, std::min(bands.count, neighbour_passes::kMostBands));
    // A block of neighbouring bands a thread: several, so that a band that must wait for a neighbour leaves
    // its thread others of its own to advance.
    const int32_t blocks = std::max(1, std::min(bands.count, ThreadLimit()));
    struct Run {
        const Task& task;
        PassDone& passDone;
        Bands bands;
        int32_t passes;
        pthread_t caller;
        std::atomic<int32_t> done[neighbour_passes::kMostBands];     // passes each band has finished
        std::atomic<bool> running[neighbour_passes::kMostBands];    // a thread is in the band's next pass
        std::atomic<int32_t> finishedBands{0};
        std::atomic<bool> stop{false};
        int32_t reported = 0;  // the caller's: passes handed to passDone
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
        // Runs the next pass of band b if its neighbours have finished the pass before it and no other thread
        // is in the band. Only the thread in a band moves its count on, so the check holds until it is done.
        bool TryAdvance(int32_t b) noexcept {
            const int32_t pass = done[b].load(std::memory_order_acquire);
            if (pass >= passes) return false;
            if (b > 0 && done[b - 1].load(std::memory_order_acquire) < pass) return false;
            if (b + 1 < bands.count && done[b + 1].load(std::memory_order_acquire) < pass) return false;
            if (running[b].load(std::memory_order_relaxed) || running[b].exchange(true, std::memory_order_acquire)) {
                return false;
            }
            const bool advanced = done[b].load(std::memory_order_relaxed) == pass;  // not passed on meanwhile
            if (advanced) {
                task(pass, bands.Begin(b), bands.End(b));
                done[b].store(pass + 1, std::memory_order_release);
                if (pass + 1 == passes) finishedBands.fetch_add(1, std::memory_order_acq_rel);
            }
            running[b].store(false, std::memory_order_release);
            return advanced;
        }
        // A thread's share: the bands of its own block while it can, any ready band otherwise, until every
        // band is done.
        void Work(int32_t block, int32_t blocks) noexcept {
            const bool isCaller = pthread_equal(pthread_self(), caller) != 0;
            const int32_t home = static_cast<int32_t>(int64_t{bands.count} * block / blocks);
            for (int32_t spins = 0; !stop.load(std::memory_order_relaxed) &&
                                    finishedBands.load(std::memory_order_acquire) < bands.count;) {
                bool advanced = false;
                for (int32_t i = 0; !advanced && i < bands.count; ++i)
                    advanced = TryAdvance((home + i) % bands.count);
                if (isCaller && !Report()) stop.store(true, std::memory_order_relaxed);
                if (advanced) {
                    spins = 0;
                } else {
                    neighbour_passes::Idle(spins);
                }
            }
        }
        int32_t blocks;
    } run{task, passDone, bands, passes, pthread_self(), {}, {}, {0}, {false}, 0, nullptr, blocks};
    for (int32_t b = 0; b < bands.count; ++b) {
        run.done[b].store(0, std::memory_order_relaxed);
        run.running[b].store(false, std::memory_order_relaxed);
    }

    // Task b makes block b the home of the thread that claims it.
    RunSection(
        blocks,
        [](const void* context, int32_t block) noexcept {
            Run& r = *const_cast<Run*>(static_cast<const Run*>(context));
            r.Work(block, r.blocks);
        },
        &run);
    if (run.failure) std::rethrow_exception(run.failure);
    run.Report();
    if (run.failure) std::rethrow_exception(run.failure);
}

}  // namespace qvk

#endif
