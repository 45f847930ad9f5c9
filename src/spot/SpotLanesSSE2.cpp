// The spot-filter lanes for the x86-64 baseline: two doubles a register.
#include "spot/SpotLanes.h"

#if defined(__x86_64__)

#include <emmintrin.h>

#include <cstring>

#include "simd/ChannelRoutes.h"

namespace qvk {

namespace {

#include "simd/LanesSSE2.h"

// The spot filter's choices for these registers.
struct Lanes : DoubleLanes {
    // The averages divide.
    static constexpr bool kMultipliesByReciprocal = false;
};

#include "spot/SpotLanes.inl"

}  // namespace

const SpotLanes& SpotLanesSSE2() noexcept {
    return kLaneSet;
}

}  // namespace qvk

#endif
