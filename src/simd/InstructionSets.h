// Which instruction set the pixel kernels use. The plain scalar kernels are the reference; every fast path
// produces exactly their bytes, so the choice changes speed only. A call picks its target once, at its start.
#ifndef QVK_CPU_DISPATCH_H
#define QVK_CPU_DISPATCH_H

#include <optional>
#include <vector>

namespace qvk {

enum class InstructionSet : int {
    kScalar = 0,  // the plain kernels, compiled in every build
    kSSE2,        // the x86-64 baseline
    kAVX2,
    kAVX512,  // F, BW, DQ and VL
};

const char* InstructionSetName(InstructionSet target) noexcept;

// Whether this CPU (and its operating system) runs code built for `target`.
bool CpuRuns(InstructionSet target) noexcept;

// Every target this CPU runs, the scalar one first.
std::vector<InstructionSet> RunnableInstructionSets();

// The target a filter call uses: the best the CPU runs, unless a test forced another.
InstructionSet ActiveInstructionSet() noexcept;

// The entry of `target` in a dispatch table of one entry per instruction set: the filters' one switch over
// the targets. Only where every vector entry exists (x86-64); elsewhere a table has its plain entry alone.
template <typename Entry>
const Entry& EntryFor(InstructionSet target, const Entry& plain, const Entry& sse2, const Entry& avx2,
                      const Entry& avx512) noexcept {
    switch (target) {
        case InstructionSet::kScalar:
            return plain;
        case InstructionSet::kSSE2:
            return sse2;
        case InstructionSet::kAVX2:
            return avx2;
        case InstructionSet::kAVX512:
            return avx512;
    }
    return plain;
}

// For tests and benchmarks only: force `target` (which must be runnable), or restore the automatic choice
// with nullopt. The shipped library never calls it and does not export it; hosts cannot reach it.
void ForceInstructionSetForTesting(std::optional<InstructionSet> target) noexcept;

}  // namespace qvk

#endif
