// The ways of running the engine that the benchmarks compare: the engine as shipped, and each path that the
// engine's internal test-only selector can force (the straightforward scalar path first of all), so that a
// fast path is measured against the plain code it replicates in the same run.
#ifndef QVK_BENCH_ENGINE_VARIANTS_H
#define QVK_BENCH_ENGINE_VARIANTS_H

#include <string>
#include <vector>

#include "QVKFilters.h"

// Weak references: the harness builds and runs its peers against an engine that does not have a filter yet.
bool QVKGaussianBlur(CQVKClientServices*, QVKImageHandle, const QVKRect&, QVKImageHandle&, QVKRect&, float, int32_t,
                     bool) __attribute__((weak));
bool QVKSpotFilter(CQVKClientServices*, QVKImageHandle, QVKImageHandle&, int32_t, int32_t, double, double, bool, double)
    __attribute__((weak));

namespace qvkbench {

struct EngineVariant {
    std::string name;  // "engine", "engine-scalar", ...
    void (*select)();  // forces the variant's path for the calls that follow; null: the engine's own choice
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

// Whether the linked engine has the filter at all (it may predate it).
bool EngineHasBlur();
bool EngineHasSpot();

}  // namespace qvkbench

#endif
