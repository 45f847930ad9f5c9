// Which instruction set the pixel kernels use. The plain scalar kernels are the reference; every fast path
// produces exactly their bytes, so the choice changes speed only. A call picks its target once, at its start.
#ifndef QVK_CPU_DISPATCH_H
#define QVK_CPU_DISPATCH_H

#include <optional>
#include <vector>

namespace qvk {

enum class KernelTarget : int {
    kScalar = 0,  // the straightforward code, compiled in every build
    kSSE2,        // the x86-64 baseline
    kAVX2,
    kAVX512,      // F, BW, DQ and VL
};

const char* KernelTargetName(KernelTarget target) noexcept;

// Whether this CPU (and its operating system) runs code built for `target`.
bool CpuRuns(KernelTarget target) noexcept;

// Every target this CPU runs, the scalar one first.
std::vector<KernelTarget> RunnableKernelTargets();

// The target a filter call uses: the best the CPU runs, unless a test forced another.
KernelTarget ActiveKernelTarget() noexcept;

// For tests and benchmarks only: force `target` (which must be runnable), or restore the automatic choice
// with nullopt. The shipped library never calls it and does not export it; hosts cannot reach it.
void ForceKernelTargetForTesting(std::optional<KernelTarget> target) noexcept;

}  // namespace qvk

#endif
