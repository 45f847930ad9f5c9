// The blur's vector kernels for AVX2: eight lanes. Everything after the target switch is compiled for AVX2
// (without FMA) and runs only where the CPU has it.
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "blur/BlurVector.h"
#include "simd/ChannelRoutes.h"
#include "simd/TargetSwitch.h"

#if defined(__x86_64__)
#include <immintrin.h>

QVK_BEGIN_TARGET_AVX2

namespace qvk {
namespace {

#include "simd/LanesAVX2.h"

// The blur's choices for these registers.
struct Vector : FloatLanes {
    // Output vectors that share one pass over the taps (BlurVector.inl).
    static constexpr int kUnroll = 12;
    // Rolling sums of pass 2 that the registers hold, with the row, a product and the finish.
    static constexpr int kRollingTaps = 9;
    // The same for two vectors of columns side by side.
    static constexpr int kRollingPairTaps = 7;
    // Whether pass 1 walks its packed columns in pairs as well: not here, where a pair's sums spill; single
    // vectors of columns go faster there (measured: 7 taps, 6-9%).
    static constexpr bool kPackedPairs = false;
    // The same as kUnroll for the mask-weighted kernels.
    static constexpr int kMaskedUnroll = 2;
};

}  // namespace
}  // namespace qvk

#include "blur/BlurVector.inl"

namespace qvk {
const BlurKernels kAVX2BlurKernels = kVectorBlurKernels;
}  // namespace qvk

QVK_END_TARGET_AVX2

#endif
