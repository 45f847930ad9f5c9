// The blur's fast paths: the vector kernels of each instruction set (BlurVectorSSE2/AVX2/AVX512.cpp, one
// body written over a vector type in BlurVector.inl). Each set produces exactly the plain kernels' bytes and
// hands them the calls it does not take. A set is defined only where its instruction set can be compiled;
// use only what CpuRuns allows.
#ifndef QVK_BLUR_VECTOR_H
#define QVK_BLUR_VECTOR_H

#include "blur/BlurKernelSet.h"

namespace qvk {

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
