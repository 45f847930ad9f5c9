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

}  // namespace qvk

#endif
