// The vector replicas of the blur's pixel kernels, written once over a vector type. Each target's file
// (BlurVectorSSE2/AVX2/AVX512.cpp) switches the compiler to its instruction set, defines
// `qvk::{anonymous}::Vector` as that target's float lanes (simd/Lanes*.h) with the blur's unrolling, and then
// includes this body, so every function here is compiled for one target and stays private to its file. It
// includes nothing but its own parts: what it uses is included before the switch, so no inline function of a
// shared header is ever compiled for a wider instruction set.
//
// Why the bytes are those of the plain kernels:
// - Vectors run across output samples (pass 1: consecutive samples of a row, or one sample of each of
//   kLanes rows; pass 2: consecutive samples of the rows of a strip of columns), never across taps. Each lane does the
//   scalar tap loop: taps in order, sum = sum + p * w(k), each product rounded to single precision before the add (no
//   FMA: the build forbids contraction and no fused intrinsic is used), then the same division, + 0.5, truncation and
//   clamp.
// - Where a target's store clamps by itself (saturating packs) and no output can leave 2^30 of 0, the finish
//   leaves the clamp to the store: truncating and then clamping gives the sample that clamping and then
//   truncating gives.
// - Samples are converted to float once into stack scratch; every 8- and 16-bit integer is exactly a float.
// - Covered weights are added in tap order as the scalar loop adds them. In the interior, where every tap
//   lies inside the input line, that is the sum of all weights, added by scalar code once per call. Near the
//   ends of a row the scratch reads 0 outside the line (a 0 product leaves a sum unchanged) and each lane
//   adds its covered weight tap by tap behind the scalar inside test; pass 2 takes each edge row's covered
//   taps only, with their covered weight. Calls the scratch cannot hold (kernels of hundreds of taps) and
//   weights that sum to nothing go to the plain kernels themselves.
//
// The body comes in parts by subject, included here in the order their definitions need:
// - BlurVectorSamples.inl: constants, fallbacks, samples to and from vectors, the finish;
// - BlurVectorTaps.inl: the tap loop of both plain passes;
// - BlurVectorColumns.inl and BlurVectorRows.inl: plain pass 2 and pass 1;
// - BlurVectorMaskedTaps.inl and BlurVectorMaskedPasses.inl: the mask-weighted loop and passes;
// and then, below, the entries of the dispatch table.

namespace qvk {
namespace {

// clang-format off
#include "blur/BlurVectorSamples.inl"
#include "blur/BlurVectorTaps.inl"
#include "blur/BlurVectorColumns.inl"
#include "blur/BlurVectorRows.inl"
#include "blur/BlurVectorMaskedTaps.inl"
#include "blur/BlurVectorMaskedPasses.inl"
// clang-format on

// The entries of the dispatch table take the value types of the plain kernels and hand their parts to the
// bodies.
void VectorConvolveRow(const uint8_t* inputRow, int32_t inputWidth, uint8_t* outputRow, int32_t outputWidth,
                       int32_t xOffset, int32_t channels, SampleType type, Taps taps, bool noEdgeRenormalise) noexcept {
    const auto convolve = type == SampleType::k16Bit ? &ConvolveRowOf<true> : &ConvolveRowOf<false>;
    convolve(inputRow, inputWidth, outputRow, outputWidth, xOffset, channels, type, taps.weights, taps.size,
             taps.firstOffset, noEdgeRenormalise);
}

void VectorConvolveRows(InputPlane input, int32_t inputWidth, OutputPlane output, int32_t outputWidth, int32_t xOffset,
                        int32_t channels, SampleType type, Taps taps, bool noEdgeRenormalise) noexcept {
    if (TransposedRows(input.data, input.rowBytes, input.height, inputWidth, output.data, output.rowBytes, outputWidth,
                       xOffset, channels, type, taps.weights, taps.size, taps.firstOffset, noEdgeRenormalise))
        return;
    for (int32_t r = 0; r < input.height; ++r)
        VectorConvolveRow(input.Row(r), inputWidth, output.Row(r), outputWidth, xOffset, channels, type, taps,
                          noEdgeRenormalise);
}

void VectorConvolveColumns(InputPlane input, OutputPlane output, int32_t yOffset, int32_t firstSampleColumn,
                           int32_t sampleColumnCount, SampleType type, Taps taps, bool noEdgeRenormalise) noexcept {
    const auto convolve = type == SampleType::k16Bit ? &ConvolveColumnsOf<true> : &ConvolveColumnsOf<false>;
    convolve(input.data, input.rowBytes, input.height, output.data, output.rowBytes, output.height, yOffset,
             firstSampleColumn, sampleColumnCount, type, taps.weights, taps.size, taps.firstOffset, noEdgeRenormalise);
}

// The instantiation for a depth and a channel count; the plain kernel for a channel count the
// colour models never have.
template <template <bool, int> class Kernel>
auto KernelFor(SampleType type, int32_t channels) -> decltype(&Kernel<false, 1>::Run) {
    const bool sixteen = type == SampleType::k16Bit;
    switch (channels) {
        case 1:
            return sixteen ? &Kernel<true, 1>::Run : &Kernel<false, 1>::Run;
        case 2:
            return sixteen ? &Kernel<true, 2>::Run : &Kernel<false, 2>::Run;
        case 3:
            return sixteen ? &Kernel<true, 3>::Run : &Kernel<false, 3>::Run;
        case 4:
            return sixteen ? &Kernel<true, 4>::Run : &Kernel<false, 4>::Run;
        default:
            return nullptr;
    }
}

template <bool kSixteen, int kChannels>
struct RowMasked {
    static void Run(const uint8_t* inputRow, const uint8_t* inputMaskRow, int32_t inputWidth, uint8_t* outputRow,
                    uint8_t* outputMaskRow, int32_t outputWidth, int32_t xOffset, SampleType type, const float* weights,
                    int32_t size, int32_t firstOffset, bool noEdgeRenormalise) {
        ConvolveRowMaskedOf<kSixteen, kChannels>(inputRow, inputMaskRow, inputWidth, outputRow, outputMaskRow,
                                                 outputWidth, xOffset, type, weights, size, firstOffset,
                                                 noEdgeRenormalise);
    }
};

template <bool kSixteen, int kChannels>
struct ColumnsMasked {
    static void Run(const uint8_t* input, int32_t inputRowBytes, const uint8_t* inputMask, int32_t inputMaskRowBytes,
                    int32_t inputHeight, uint8_t* output, int32_t outputRowBytes, uint8_t* outputMask,
                    int32_t outputMaskRowBytes, int32_t outputHeight, int32_t yOffset, int32_t firstColumn,
                    int32_t columnCount, SampleType type, const float* weights, int32_t size, int32_t firstOffset,
                    bool noEdgeRenormalise) {
        ConvolveColumnsMaskedOf<kSixteen, kChannels>(input, inputRowBytes, inputMask, inputMaskRowBytes, inputHeight,
                                                     output, outputRowBytes, outputMask, outputMaskRowBytes,
                                                     outputHeight, yOffset, firstColumn, columnCount, type, weights,
                                                     size, firstOffset, noEdgeRenormalise);
    }
};

void VectorConvolveRowMasked(const uint8_t* inputRow, const uint8_t* inputMaskRow, int32_t inputWidth,
                             uint8_t* outputRow, uint8_t* outputMaskRow, int32_t outputWidth, int32_t xOffset,
                             int32_t channels, SampleType type, Taps taps, bool noEdgeRenormalise) noexcept {
    const auto convolve = KernelFor<RowMasked>(type, channels);
    if (convolve == nullptr) {
        ConvolveRowMasked(inputRow, inputMaskRow, inputWidth, outputRow, outputMaskRow, outputWidth, xOffset, channels,
                          type, taps, noEdgeRenormalise);
        return;
    }
    convolve(inputRow, inputMaskRow, inputWidth, outputRow, outputMaskRow, outputWidth, xOffset, type, taps.weights,
             taps.size, taps.firstOffset, noEdgeRenormalise);
}

void VectorConvolveColumnsMasked(InputPlane input, InputPlane inputMask, OutputPlane output, OutputPlane outputMask,
                                 int32_t yOffset, int32_t firstColumn, int32_t columnCount, int32_t channels,
                                 SampleType type, Taps taps, bool noEdgeRenormalise) noexcept {
    const auto convolve = KernelFor<ColumnsMasked>(type, channels);
    if (convolve == nullptr) {
        ConvolveColumnsMasked(input, inputMask, output, outputMask, yOffset, firstColumn, columnCount, channels, type,
                              taps, noEdgeRenormalise);
        return;
    }
    convolve(input.data, input.rowBytes, inputMask.data, inputMask.rowBytes, input.height, output.data, output.rowBytes,
             outputMask.data, outputMask.rowBytes, output.height, yOffset, firstColumn, columnCount, type, taps.weights,
             taps.size, taps.firstOffset, noEdgeRenormalise);
}

constexpr BlurKernels kVectorBlurKernels{&VectorConvolveRow,
                                         &VectorConvolveColumns,
                                         &VectorConvolveRowMasked,
                                         &VectorConvolveColumnsMasked,
                                         kColumnsPerCall,
                                         static_cast<int32_t>(4 * kLanes),
                                         &VectorConvolveRows,
                                         Vector::kTransposesRows ? static_cast<int32_t>(kLanes) : 1,
                                         static_cast<int32_t>(kLanes * 8 > 64 ? kLanes * 8 : 64)};

}  // namespace
}  // namespace qvk
