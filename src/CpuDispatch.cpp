/*
 * Finds the widest instruction set the CPU runs and lets one process-wide override replace it.
 * Detection, the list of runnable targets and the override all ask CpuRuns, so ActiveKernelTarget
 * answers only with a target that passed its check. A changed override shows at the next
 * ActiveKernelTarget call, while the detected best stays cached.
 */
#include "CpuDispatch.h"

#include <atomic>

namespace qvk {

namespace {

// -1: automatic. Atomic because calls on any thread read it while a test may set it.
std::atomic<int> forcedTarget{-1};

KernelTarget DetectBestTarget() noexcept {
    // Widest first, because the first hit wins: with AVX2 but no AVX-512 the answer is kAVX2.
    for (KernelTarget target : {KernelTarget::kAVX512, KernelTarget::kAVX2, KernelTarget::kSSE2})
        if (CpuRuns(target)) return target;
    return KernelTarget::kScalar;
}

}  // namespace

const char* KernelTargetName(KernelTarget target) noexcept {
    switch (target) {
        case KernelTarget::kScalar: return "scalar";
        case KernelTarget::kSSE2: return "sse2";
        case KernelTarget::kAVX2: return "avx2";
        case KernelTarget::kAVX512: return "avx512";
    }
    return "?";
}

bool CpuRuns(KernelTarget target) noexcept {
#if defined(__x86_64__) || defined(__i386__)
    // The checks include the operating system's support for the wider registers (XSAVE state).
    switch (target) {
        case KernelTarget::kScalar: return true;
        case KernelTarget::kSSE2: return __builtin_cpu_supports("sse2");
        case KernelTarget::kAVX2: return __builtin_cpu_supports("avx2");
        case KernelTarget::kAVX512:
            // A CPU with F but without BW, DQ or VL is refused, and detection moves on to AVX2.
            return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                   __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
    }
    return false;
#else
    return target == KernelTarget::kScalar;
#endif
}

std::vector<KernelTarget> RunnableKernelTargets() {
    std::vector<KernelTarget> targets;
    for (KernelTarget target :
         {KernelTarget::kScalar, KernelTarget::kSSE2, KernelTarget::kAVX2, KernelTarget::kAVX512})
        if (CpuRuns(target)) targets.push_back(target);
    return targets;
}

KernelTarget ActiveKernelTarget() noexcept {
    // C++ runs this initialisation once, even when several threads arrive together.
    static const KernelTarget best = DetectBestTarget();
    // Loaded once, so the sign test and the cast see the same value; relaxed order suffices
    // because no other data depends on it.
    const int forced = forcedTarget.load(std::memory_order_relaxed);
    return forced < 0 ? best : static_cast<KernelTarget>(forced);
}

void ForceKernelTargetForTesting(std::optional<KernelTarget> target) noexcept {
    // A target the CPU cannot run is stored as -1, just like nullopt, which restores the automatic
    // choice.
    forcedTarget.store(target && CpuRuns(*target) ? static_cast<int>(*target) : -1, std::memory_order_relaxed);
}

}  // namespace qvk
