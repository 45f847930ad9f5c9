// The spot-filter lanes for AVX2: four doubles a register. Everything in the target region is compiled for
// AVX2 (without FMA, so that every product is rounded before its addition) and runs only where the CPU has it.
#include "spot/SpotLanes.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include <cstring>

#include "simd/ChannelRoutes.h"
#include "simd/TargetSwitch.h"

QVK_BEGIN_TARGET_AVX2

namespace qvk {

namespace {

#include "simd/LanesAVX2.h"

// The spot filter's choices for these registers.
struct Lanes : DoubleLanes {
    // The averages divide.
    static constexpr bool kMultipliesByReciprocal = false;
};

#include "spot/SpotLanes.inl"

}  // namespace

const SpotLanes& SpotLanesAVX2() noexcept {
    return kLaneSet;
}

}  // namespace qvk

QVK_END_TARGET_AVX2

#endif
