// The blur's dispatch table: one entry per instruction set, the plain kernels among them. A call picks its
// entry once, when it starts; every entry gives the same bytes.
#ifndef QVK_BLUR_DISPATCH_H
#define QVK_BLUR_DISPATCH_H

#include "blur/BlurKernelSet.h"
#include "simd/InstructionSets.h"

namespace qvk {

// The plain kernels, one column per call of pass 2 and one row per call of pass 1.
extern const BlurKernels kPlainBlurKernels;

// The kernels of `target`, which the CPU must run.
const BlurKernels& BlurKernelsFor(InstructionSet target) noexcept;

}  // namespace qvk

#endif
