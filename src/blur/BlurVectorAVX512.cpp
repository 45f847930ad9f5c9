// The blur's vector kernels for AVX-512 (F, BW, DQ, VL): sixteen lanes. Everything after the target switch
// is compiled for that set (fused multiply-add is never used: the build forbids contraction and no fused
// intrinsic appears) and runs only where the CPU has it.
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "blur/BlurVector.h"
#include "simd/ChannelRoutes.h"
#include "simd/TargetSwitch.h"

#if defined(__x86_64__)
#include <immintrin.h>

QVK_BEGIN_TARGET_AVX512

namespace qvk {
namespace {

#include "simd/LanesAVX512.h"

// The blur's choices for these registers.
struct Vector : FloatLanes {
    // Output vectors that share one pass over the taps (BlurVector.inl).
    static constexpr int kUnroll = 8;
    // Rolling sums of pass 2 that the registers hold, with the row, a product and the finish.
    static constexpr int kRollingTaps = 21;
    // The same for two vectors of columns side by side: up to 9 taps the sums of both stay in registers.
    static constexpr int kRollingPairTaps = 9;
    // Whether pass 1 walks its packed columns in pairs as well: yes, their sums stay in registers.
    static constexpr bool kPackedPairs = true;
    // The same as kUnroll for the mask-weighted kernels.
    static constexpr int kMaskedUnroll = 2;
};

}  // namespace
}  // namespace qvk

#include "blur/BlurVector.inl"

namespace qvk {
const BlurKernels kAVX512BlurKernels = kVectorBlurKernels;
}  // namespace qvk

QVK_END_TARGET_AVX512

#endif
