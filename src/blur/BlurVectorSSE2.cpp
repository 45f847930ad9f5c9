// The blur's vector kernels for the x86-64 baseline, SSE2: four lanes.
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "blur/BlurVector.h"
#include "simd/ChannelRoutes.h"

#if defined(__x86_64__)
#include <emmintrin.h>

namespace qvk {
namespace {

#include "simd/LanesSSE2.h"

// The blur's choices for these registers.
struct Vector : FloatLanes {
    // Output vectors that share one pass over the taps (BlurVector.inl).
    static constexpr int kUnroll = 4;
    // Rolling sums of pass 2 that the registers hold, with the row, a product and the finish.
    static constexpr int kRollingTaps = 9;
    // The same for two vectors of columns side by side.
    static constexpr int kRollingPairTaps = 7;
    // Whether pass 1 walks its packed columns in pairs as well: it has none here, this target turns no rows
    // into columns.
    static constexpr bool kPackedPairs = false;
    // The same as kUnroll for the mask-weighted kernels.
    static constexpr int kMaskedUnroll = 1;
};

}  // namespace
}  // namespace qvk

#include "blur/BlurVector.inl"

namespace qvk {
const BlurKernels kSSE2BlurKernels = kVectorBlurKernels;
}  // namespace qvk

#endif
