// The one benchmark file that reaches into the engine's internals: the kernel-target selector and the
// pool's thread limit live in the engine's object library, which the benchmarks link instead of the shared
// library for this reason.
#include "EngineVariants.h"

#include "simd/InstructionSets.h"
#include "threads/WorkerPool.h"

namespace qvkbench {

namespace {

void SelectScalar() {
    qvk::ForceInstructionSetForTesting(qvk::InstructionSet::kScalar);
}

}  // namespace

const std::vector<EngineVariant>& EngineVariants() {
    // A variant per vector target (sse2, avx2, avx512 as qvk::RunnableInstructionSets lists them) is one more
    // line each here, once those paths exist to be told apart from the automatic choice.
    static const std::vector<EngineVariant> variants = {{"engine", nullptr, true, 1},
                                                        {"engine-scalar", SelectScalar, false, 1}};
    return variants;
}

const EngineVariant& EngineOnAllThreads() {
    static const EngineVariant variant{"engine", nullptr, true, 0};
    return variant;
}

const EngineVariant& EngineOnAllThreadsCopying() {
    static const EngineVariant variant{"engine-own-copy", nullptr, true, 0, false};
    return variant;
}

const EngineVariant& EngineOnAllThreadsDirect() {
    static const EngineVariant variant{"engine-direct", nullptr, true, 0, false, true};
    return variant;
}

SelectedVariant::SelectedVariant(const EngineVariant& variant) {
    if (variant.select != nullptr) variant.select();
    qvk::WorkerPoolTesting::SetThreadLimit(variant.threads);
}

SelectedVariant::~SelectedVariant() {
    qvk::ForceInstructionSetForTesting(std::nullopt);
    qvk::WorkerPoolTesting::SetThreadLimit(0);
}

}  // namespace qvkbench
