// The one benchmark file that reaches into the engine's internals: the kernel-target selector lives in the
// engine's object library, which the benchmarks link instead of the shared library for this reason.
#include "EngineVariants.h"

#include "simd/InstructionSets.h"

namespace qvkbench {

namespace {

void SelectScalar() {
    qvk::ForceInstructionSetForTesting(qvk::InstructionSet::kScalar);
}

}  // namespace

const std::vector<EngineVariant>& EngineVariants() {
    // A variant per vector target (sse2, avx2, avx512 as qvk::RunnableInstructionSets lists them) is one more
    // line each here, once those paths exist to be told apart from the automatic choice.
    static const std::vector<EngineVariant> variants = {{"engine", nullptr, true},
                                                        {"engine-scalar", SelectScalar, false}};
    return variants;
}

SelectedVariant::SelectedVariant(const EngineVariant& variant) {
    if (variant.select != nullptr) variant.select();
}

SelectedVariant::~SelectedVariant() {
    qvk::ForceInstructionSetForTesting(std::nullopt);
}

}  // namespace qvkbench
