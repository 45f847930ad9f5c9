// The shape of one entry of the spot filter's dispatch table: the pass and row kernels of one instruction
// set. The plain entry holds the plain kernels (SpotPlainKernels); the others run span by span on vector
// lanes (SpotSpanKernels) and produce exactly the same bytes.
#ifndef QVK_SPOT_KERNEL_SET_H
#define QVK_SPOT_KERNEL_SET_H

#include "spot/SpotPlainKernels.h"

namespace qvk {

struct SpotKernels {
    // A band of one blur pass, as RingBlurPass makes it.
    decltype(&RingBlurPass) blurPass;
    // One row of the brightness phase, as RingBrightnessRow makes it.
    decltype(&RingBrightnessRow) brightnessRow;
};

}  // namespace qvk

#endif
