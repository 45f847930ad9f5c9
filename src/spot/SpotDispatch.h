// The spot filter's dispatch table: one entry per instruction set, the plain kernels among them. A call
// picks its entry once, when it starts; every entry gives the same bytes.
#ifndef QVK_SPOT_DISPATCH_H
#define QVK_SPOT_DISPATCH_H

#include "simd/InstructionSets.h"
#include "spot/SpotKernelSet.h"

namespace qvk {

extern const SpotKernels kPlainSpotKernels;

// The kernels of `target`, which the CPU must run.
const SpotKernels& SpotKernelsFor(InstructionSet target) noexcept;

}  // namespace qvk

#endif
