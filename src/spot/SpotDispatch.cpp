/*
 * Builds the tables of blur and brightness functions and picks one for an instruction set. Two
 * templates give the span kernels the table's signatures, with the lane getter fixed as a template
 * argument. The returned reference names a table of static lifetime, so a caller can keep it for a
 * whole filter phase.
 */
#include "spot/SpotDispatch.h"

#include "spot/SpotLanes.h"
#include "spot/SpotSpanKernels.h"

namespace qvk {

namespace {

using LanesOfTarget = const SpotLanes& (*)() noexcept;

// The span kernels bound to one target's lanes. The plans of the ring kernels are scalar work of a few
// hundred additions, done again for each band of a pass.
template <LanesOfTarget kLanes>
void BlurPassByLanes(uint8_t* output, int32_t outputRowBytes, const uint8_t* input, int32_t inputRowBytes,
                     int32_t firstRow, int32_t endRow, int32_t remaining, bool outputHoldsCopies,
                     const SpotImageShape& shape, const double* ringThresholds, const int32_t* passCounts,
                     const QVKRingKernel* ringKernels) noexcept {
    // Held on this call's stack, so bands running at once on several threads share no plan.
    RingAveragePlan plans[kRingCount];
    PlanRingAverages(ringKernels, plans);
    RingBlurPassBySpans(output, outputRowBytes, input, inputRowBytes, firstRow, endRow, remaining, outputHoldsCopies,
                        shape, ringThresholds, passCounts, ringKernels, plans, kLanes());
}

template <LanesOfTarget kLanes>
void BrightnessRowByLanes(uint8_t* destinationRow, const uint8_t* sourceRow, int32_t y, int32_t rowRing,
                          const SpotImageShape& shape, bool firstChannelOnly, const double* ringThresholds,
                          const double* brightnessFactors) noexcept {
    RingBrightnessRowBySpans(destinationRow, sourceRow, y, rowRing, shape, firstChannelOnly, ringThresholds,
                             brightnessFactors, kLanes());
}

template <LanesOfTarget kLanes>
constexpr SpotKernels kSpanKernels{&BlurPassByLanes<kLanes>, &BrightnessRowByLanes<kLanes>};

}  // namespace

// External linkage comes from the header's extern declaration; a namespace-scope const alone would
// be local to this source.
const SpotKernels kPlainSpotKernels{&RingBlurPass, &RingBrightnessRow};

const SpotKernels& SpotKernelsFor(InstructionSet target) noexcept {
#if defined(__x86_64__)
    // Picking a table calls no lane getter; that happens inside the chosen kernel.
    return EntryFor(target, kPlainSpotKernels, kSpanKernels<SpotLanesSSE2>, kSpanKernels<SpotLanesAVX2>,
                    kSpanKernels<SpotLanesAVX512>);
#else
    // Keeps the otherwise unused parameter from raising a warning.
    static_cast<void>(target);
    return kPlainSpotKernels;
#endif
}

}  // namespace qvk
