// The ways of running the engine that the benchmarks compare: the engine as shipped, and the paths that the
// engine's internal test-only selector can force (the straightforward scalar path first of all), so that a
// fast path is measured against the plain code it replicates, in the same run.
#ifndef QVK_BENCH_ENGINE_VARIANTS_H
#define QVK_BENCH_ENGINE_VARIANTS_H

#include <string>
#include <vector>

namespace qvkbench {

struct EngineVariant {
    std::string name;  // "engine", "engine-scalar", ...
    void (*select)();  // forces the variant's path for the calls that follow; null: the engine's own choice
    // False for a path that takes seconds per large call: it runs only the cross-section of the cases that
    // InCrossSection (Workloads.h) picks.
    bool everyCase;
};

// The engine as shipped comes first.
const std::vector<EngineVariant>& EngineVariants();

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
