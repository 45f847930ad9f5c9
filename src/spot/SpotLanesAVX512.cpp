// The spot-filter lanes for AVX-512 (F, BW, DQ, VL): eight doubles a register. Everything in the target
// region is compiled for that set alone (no contraction), so that the compiler fuses no product into an
// addition: every product of the scalar arithmetic is rounded before it is added. The one fused operation,
// MulAdd, is asked for by name, for an estimate whose error is bounded (SpotLanes.inl, Averages).
#include "spot/SpotLanes.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include <cstring>

#include "simd/ChannelRoutes.h"
#include "simd/TargetSwitch.h"

QVK_BEGIN_TARGET_AVX512

namespace qvk {

namespace {

#include "simd/LanesAVX512.h"

// The spot filter's choices for these registers.
struct Lanes : DoubleLanes {
    // A division of eight lanes keeps the divider busy about 16 cycles, as long as the rest of a block takes:
    // the averages multiply by the reciprocal and divide only where that could truncate otherwise.
    static constexpr bool kMultipliesByReciprocal = true;
};

#include "spot/SpotLanes.inl"

}  // namespace

const SpotLanes& SpotLanesAVX512() noexcept {
    return kLaneSet;
}

}  // namespace qvk

QVK_END_TARGET_AVX512

#endif
