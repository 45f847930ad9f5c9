// The blur's pixel kernels for each kernel target. The scalar entry is the straightforward code of
// SeparableConvolution.cpp; the vector entries (SeparableConvolutionSSE2/AVX2/AVX512.cpp, one body in
// SeparableConvolutionVector.h) take the same arguments and produce exactly its bytes.
#ifndef QVK_SEPARABLE_CONVOLUTION_KERNELS_H
#define QVK_SEPARABLE_CONVOLUTION_KERNELS_H

#include <cstdint>

#include "CpuDispatch.h"
#include "SeparableConvolution.h"

namespace qvk {

struct BlurKernels {
    decltype(&ConvolveRow) convolveRow;
    decltype(&ConvolveColumns) convolveColumns;
    decltype(&ConvolveRowMasked) convolveRowMasked;
    decltype(&ConvolveColumnsMasked) convolveColumnsMasked;
    // How many columns the tile convolution hands to one call of pass 2: sample columns for the plain blur,
    // pixel columns for the masked one. Progress steps once per column either way.
    int32_t sampleColumnsPerCall;
    int32_t pixelColumnsPerCall;
};

// The kernels of `target`, which the CPU must run.
const BlurKernels& BlurKernelsFor(KernelTarget target) noexcept;

extern const BlurKernels kScalarBlurKernels;
extern const BlurKernels kSSE2BlurKernels;
extern const BlurKernels kAVX2BlurKernels;
extern const BlurKernels kAVX512BlurKernels;

}  // namespace qvk

#endif
