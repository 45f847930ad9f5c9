// The shape of one entry of the blur's dispatch table: the pixel kernels of one instruction set. The plain
// entry holds the plain kernels (BlurPlainKernels); the vector entries (BlurVector) take the same
// arguments and produce exactly their bytes.
#ifndef QVK_BLUR_KERNEL_SET_H
#define QVK_BLUR_KERNEL_SET_H

#include <cstdint>

#include "blur/BlurPlainKernels.h"

namespace qvk {

// Pass 1 of the rows of `input` at once into as many rows of `output`, each as ConvolveRow takes it.
using ConvolveRowsFunction = void (*)(InputPlane input, int32_t inputWidth, OutputPlane output, int32_t outputWidth,
                                      int32_t xOffset, int32_t channels, SampleType type, Taps taps,
                                      bool noEdgeRenormalise) noexcept;

struct BlurKernels {
    decltype(&ConvolveRow) convolveRow;
    decltype(&ConvolveColumns) convolveColumns;
    decltype(&ConvolveRowMasked) convolveRowMasked;
    decltype(&ConvolveColumnsMasked) convolveColumnsMasked;
    // How many columns the tile convolution hands to one call of pass 2: sample columns for the plain blur,
    // pixel columns for the masked one. Progress steps once per column either way.
    int32_t sampleColumnsPerCall;
    int32_t pixelColumnsPerCall;
    // How many rows of pass 1 one call of `convolveRows` takes (1: every row goes to `convolveRow`, and
    // `convolveRows` may be null). Progress steps once per row either way.
    ConvolveRowsFunction convolveRows;
    int32_t rowsPerCall;
    // The narrowest strip of sample columns that one thread takes in pass 2 of the plain blur: enough vectors
    // for the tap loop to hide the latency of its adds (8), and whole cache lines of 8-bit samples, so that
    // two threads seldom write one line. Measured on AVX2 at 15 threads: strips of 64 samples a few percent
    // faster than of 96.
    int32_t sampleColumnsPerStrip;
};

}  // namespace qvk

#endif
