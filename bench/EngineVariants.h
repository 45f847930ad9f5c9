// The ways of running the engine that the benchmarks compare: the engine as shipped, and the paths that the
// engine's internal test-only selector can force (the straightforward scalar path first of all), so that a
// fast path is measured against the plain code it replicates, in the same run.
#ifndef QVK_BENCH_ENGINE_VARIANTS_H
#define QVK_BENCH_ENGINE_VARIANTS_H

#include <cstdint>
#include <string>
#include <vector>

namespace qvkbench {

struct EngineVariant {
    std::string name;  // "engine", "engine-scalar", ...
    void (*select)();  // forces the variant's path for the calls that follow; null: the engine's own choice
    // False for a path that takes seconds per large call: it runs only the cross-section of the cases that
    // InCrossSection (Workloads.h) picks.
    bool everyCase;
    // The threads a call computes on: 1 for the single-thread tables, 0 for the pool's own count (every CPU of
    // the affinity mask, as a host gets it).
    int32_t threads = 1;
    // False: the host leaves the region copies to the engine (CopyImageRegion answers 1).
    bool hostCopies = true;
    // True: the host creates working images without handles.
    bool workingImagesWithoutHandles = false;
};

// The engine as shipped comes first; all of them on one thread.
const std::vector<EngineVariant>& EngineVariants();

// The engine as shipped, one call on every thread of its pool; with a host that copies regions itself, and
// with one that leaves the copies to the engine ("engine-own-copy").
const EngineVariant& EngineOnAllThreads();
const EngineVariant& EngineOnAllThreadsCopying();
// The same, with working images without handles as well ("engine-direct").
const EngineVariant& EngineOnAllThreadsDirect();

// Selects a variant for one benchmark's lifetime and gives the engine its own choice back afterwards.
class SelectedVariant {
public:
    explicit SelectedVariant(const EngineVariant& variant);
    ~SelectedVariant();
    SelectedVariant(const SelectedVariant&) = delete;
    SelectedVariant& operator=(const SelectedVariant&) = delete;
};

}  // namespace qvkbench

#endif
