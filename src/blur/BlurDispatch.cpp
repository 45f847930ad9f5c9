#include "blur/BlurDispatch.h"

#include "blur/BlurVector.h"

namespace qvk {

const BlurKernels kPlainBlurKernels{
    &ConvolveRow, &ConvolveColumns, &ConvolveRowMasked, &ConvolveColumnsMasked, 1, 1, nullptr, 1};

const BlurKernels& BlurKernelsFor(InstructionSet target) noexcept {
#if defined(__x86_64__)
    switch (target) {
        case InstructionSet::kScalar:
            return kPlainBlurKernels;
        case InstructionSet::kSSE2:
            return kSSE2BlurKernels;
        case InstructionSet::kAVX2:
            return kAVX2BlurKernels;
        case InstructionSet::kAVX512:
            return kAVX512BlurKernels;
    }
#endif
    static_cast<void>(target);
    return kPlainBlurKernels;
}

}  // namespace qvk
