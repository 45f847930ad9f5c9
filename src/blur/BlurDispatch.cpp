/*
 * Maps an instruction set to its table of blur kernels; off x86-64 every target gets the plain
 * one.
 */
#include "blur/BlurDispatch.h"

#include "blur/BlurVector.h"

namespace qvk {

// `convolveRows` may be null only because rowsPerCall is 1: RowPass then sends single rows to
// `convolveRow`.
const BlurKernels kPlainBlurKernels{
    &ConvolveRow, &ConvolveColumns, &ConvolveRowMasked, &ConvolveColumnsMasked, 1, 1, nullptr, 1, 64};

const BlurKernels& BlurKernelsFor(InstructionSet target) noexcept {
#if defined(__x86_64__)
    return EntryFor(target, kPlainBlurKernels, kSSE2BlurKernels, kAVX2BlurKernels, kAVX512BlurKernels);
#else
    static_cast<void>(target);
    return kPlainBlurKernels;
#endif
}

}  // namespace qvk
