/*
 * Chooses the instruction set by testing the CPU at run time. The best target is detected on first
 * use and kept, while a forced one, held in a single atomic, overrides it. Detection, listing and
 * forcing share one CPU check, so none yields a target that fails it.
 */
#include "simd/InstructionSets.h"

#include <atomic>

namespace qvk {

namespace {

// -1: automatic. Atomic because calls on any thread read it while a test may set it.
std::atomic<int> forcedTarget{-1};

InstructionSet DetectBestTarget() noexcept {
    // Widest first, so the first hit is the best: with AVX2 but not AVX-512, the second test
    // returns kAVX2.
    for (InstructionSet target : {InstructionSet::kAVX512, InstructionSet::kAVX2, InstructionSet::kSSE2})
        if (CpuRuns(target)) return target;
    return InstructionSet::kScalar;
}

}  // namespace

const char* InstructionSetName(InstructionSet target) noexcept {
    switch (target) {
        case InstructionSet::kScalar:
            return "scalar";
        case InstructionSet::kSSE2:
            return "sse2";
        case InstructionSet::kAVX2:
            return "avx2";
        case InstructionSet::kAVX512:
            return "avx512";
    }
    return "?";
}

bool CpuRuns(InstructionSet target) noexcept {
#if defined(__x86_64__) || defined(__i386__)
    // The checks include the operating system's support for the wider registers (XSAVE state).
    switch (target) {
        case InstructionSet::kScalar:
            return true;
        case InstructionSet::kSSE2:
            return __builtin_cpu_supports("sse2");
        case InstructionSet::kAVX2:
            return __builtin_cpu_supports("avx2");
        case InstructionSet::kAVX512:
            // All four subsets must be present; avx512f alone answers false.
            return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                   __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
    }
    return false;
#else
    return target == InstructionSet::kScalar;
#endif
}

std::vector<InstructionSet> RunnableInstructionSets() {
    std::vector<InstructionSet> targets;
    for (InstructionSet target :
         {InstructionSet::kScalar, InstructionSet::kSSE2, InstructionSet::kAVX2, InstructionSet::kAVX512})
        if (CpuRuns(target)) targets.push_back(target);
    return targets;
}

InstructionSet ActiveInstructionSet() noexcept {
    // Initialised once, even when several threads arrive here together.
    static const InstructionSet best = DetectBestTarget();
    const int forced = forcedTarget.load(std::memory_order_relaxed);
    // 0 is a real choice (kScalar), so only a negative value means automatic.
    return forced < 0 ? best : static_cast<InstructionSet>(forced);
}

void ForceInstructionSetForTesting(std::optional<InstructionSet> target) noexcept {
    // A target that cannot run is stored as -1, like nullopt, which also cancels an earlier forced
    // one.
    forcedTarget.store(target && CpuRuns(*target) ? static_cast<int>(*target) : -1, std::memory_order_relaxed);
}

}  // namespace qvk
