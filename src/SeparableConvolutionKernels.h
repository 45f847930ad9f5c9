// The blur's pixel kernels for each kernel target. The scalar entry is the straightforward code of
// SeparableConvolution.cpp; the vector entries (SeparableConvolutionSSE2/AVX2/AVX512.cpp, one body in
// SeparableConvolutionVector.h) take the same arguments and produce exactly its bytes.
#ifndef QVK_SEPARABLE_CONVOLUTION_KERNELS_H
#define QVK_SEPARABLE_CONVOLUTION_KERNELS_H

#include <cstdint>

#include "CpuDispatch.h"
#include "SeparableConvolution.h"

namespace qvk {

// Pass 1 of `rows` rows at once, `inputRowBytes` and `outputRowBytes` apart, each as ConvolveRow takes it.
using ConvolveRowsFunction = void (*)(const uint8_t* input, int32_t inputRowBytes, int32_t rows, int32_t inputWidth,
                                      uint8_t* output, int32_t outputRowBytes, int32_t outputWidth, int32_t xOffset,
                                      int32_t channels, SampleType type, const float* weights, int32_t size,
                                      int32_t firstOffset, bool noEdgeRenormalise) noexcept;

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
};

// The kernels of `target`, which the CPU must run.
const BlurKernels& BlurKernelsFor(KernelTarget target) noexcept;

extern const BlurKernels kScalarBlurKernels;
extern const BlurKernels kSSE2BlurKernels;
extern const BlurKernels kAVX2BlurKernels;
extern const BlurKernels kAVX512BlurKernels;

// The lanes of the vector targets' channel permutes, kChannels vectors of kLanes pixels either way: lane l of
// plane c holds sample l * kChannels + c of the interleaved vectors, and lane l of sample vector v holds
// element (v * kLanes + l) / kChannels of plane (v * kLanes + l) % kChannels. Each route is told, for each of
// its lanes, the source vector and element it takes: `Take(lane, source, element)`; the tables are built
// at compile time.
template <int kLanes, int kChannels, class Route>
struct ChannelRoutes {
    Route planes[kChannels];
    Route samples[kChannels];
    constexpr ChannelRoutes() {
        for (int i = 0; i < kChannels * kLanes; ++i) {
            planes[i % kChannels].Take(i / kChannels, i / kLanes, i % kLanes);
            samples[i / kLanes].Take(i % kLanes, i % kChannels, i / kChannels);
        }
    }
};

}  // namespace qvk

#endif
