// The vector replicas of the blur's pixel kernels, written once over a vector type. Each target's file
// (SeparableConvolutionSSE2/AVX2/AVX512.cpp) defines `qvk::{anonymous}::Vector` for its instruction set,
// switches the compiler to that set and then includes this body, so every function here is compiled for one
// target and stays private to its file. It includes nothing itself: what it uses is included before the
// switch, so no inline function of a shared header is ever compiled for a wider instruction set.
//
// Why the bytes are those of the straightforward kernels:
// - Vectors run across output samples (pass 1: consecutive samples of a row; pass 2: consecutive samples of
//   the rows of a strip of columns), never across taps. Each lane does the scalar tap loop: taps in order,
//   sum = sum + p * w(k), each product rounded to single precision before the add (no FMA: the build
//   forbids contraction and no fused intrinsic is used), then the same division, + 0.5, truncation and clamp.
// - Samples are converted to float once into stack scratch; every 8- and 16-bit integer is exactly a float.
// - The vector path takes only the interior, where every tap lies inside the input line. There the covered
//   weight is the sum of all weights, added in tap order by scalar code once per call. Edge outputs, and
//   calls the scratch cannot hold, go to the straightforward kernels themselves.

namespace qvk {
namespace {

using F = Vector::F;
constexpr int64_t kLanes = Vector::kLanes;
// Output vectors that share one pass over the taps: four independent sums in flight per weight broadcast.
constexpr int64_t kUnroll = Vector::kUnroll;
// Samples of one strip of pass 2, and the width of its scratch rows.
constexpr int64_t kStrip = kUnroll * kLanes;
// Stack scratch of one kernel call, in floats (32 KiB).
constexpr int64_t kScratchFloats = 8192;

int64_t Clamped(int64_t value, int64_t low, int64_t high) {
    return value < low ? low : (value > high ? high : value);
}

int64_t Smaller(int64_t a, int64_t b) {
    return a < b ? a : b;
}

// The covered weight of an output whose taps all lie inside: every weight, added in tap order as the
// straightforward kernel adds them.
float TotalWeight(const float* weights, int32_t size) {
    float covered = 0.0f;
    for (int32_t i = 0; i < size; ++i)
        covered = covered + weights[i];
    return covered;
}

template <bool kSixteen>
constexpr int64_t kSampleBytes = kSixteen ? 2 : 1;

template <bool kSixteen>
float ScalarSample(const uint8_t* at) {
    if (!kSixteen) return static_cast<float>(*at);
    uint16_t sample;
    std::memcpy(&sample, at, sizeof sample);
    return static_cast<float>(sample);
}

// kLanes samples; 16-bit ones may sit at odd addresses, the loads are unaligned.
template <bool kSixteen>
F LoadSamples(const uint8_t* at) {
    return kSixteen ? Vector::Load16(at) : Vector::Load8(at);
}

// kLanes samples from values already clamped to the sample range: truncation toward zero, as the scalar cast.
template <bool kSixteen>
void StoreSamples(uint8_t* at, F clamped) {
    if (kSixteen) {
        Vector::Store16(at, clamped);
    } else {
        Vector::Store8(at, clamped);
    }
}

// The first `count` (< kLanes) samples only: nothing past them is touched.
template <bool kSixteen>
void StoreSomeSamples(uint8_t* at, F clamped, int64_t count) {
    alignas(64) uint8_t staged[kLanes * 2];
    StoreSamples<kSixteen>(staged, clamped);
    std::memcpy(at, staged, static_cast<size_t>(count * kSampleBytes<kSixteen>));
}

// `count` samples to floats, reading exactly their bytes.
template <bool kSixteen>
void ConvertSamples(const uint8_t* at, int64_t count, float* out) {
    int64_t i = 0;
    for (; i + kLanes <= count; i += kLanes)
        Vector::Store(out + i, LoadSamples<kSixteen>(at + i * kSampleBytes<kSixteen>));
    for (; i < count; ++i)
        out[i] = ScalarSample<kSixteen>(at + i * kSampleBytes<kSixteen>);
}

void ZeroFloats(float* out, int64_t count) {
    for (int64_t i = 0; i < count; ++i)
        out[i] = 0.0f;
}

// The end of every output: division by the covered weight unless `noEdgeRenormalise`, + 0.5, clamp. The
// store truncates. Clamping in float first is the scalar rule: v <= 0 gives 0, v >= the maximum gives the
// maximum, and anything between truncates to itself.
struct Finish {
    F covered, half, zero, maximum;
    bool divide;
};

Finish MakeFinish(float covered, bool noEdgeRenormalise, float maximum) {
    // x / 1 is x exactly: a covered weight of one needs no division.
    return Finish{Vector::Set(covered), Vector::Set(0.5f), Vector::Zero(), Vector::Set(maximum),
                  !noEdgeRenormalise && covered != 1.0f};
}

F Finished(F sum, const Finish& finish) {
    const F v = Vector::Add(finish.divide ? Vector::Div(sum, finish.covered) : sum, finish.half);
    return Vector::Min(Vector::Max(v, finish.zero), finish.maximum);
}

// The tap loop of both passes: output j (0 <= j < count) has its taps at in[j + k * step], k = 0..size-1,
// all covered. Reads up to kLanes - 1 floats past the last output's taps when count is no multiple of
// kLanes; those lanes are never stored. The sum starts from the first product, since 0 + p * w is p * w
// (and a zero's sign never reaches a stored sample: it is added to 0.5).
template <bool kSixteen>
void TapSamples(const float* in, int64_t count, int64_t step, const float* weights, int32_t size, const Finish& finish,
                uint8_t* out) {
    constexpr int64_t kBytes = kSampleBytes<kSixteen>;
    int64_t j = 0;
    for (; j + kUnroll * kLanes <= count; j += kUnroll * kLanes) {
        const float* f = in + j;
        F w = Vector::Set(weights[0]);
        F s[kUnroll];
#pragma GCC unroll 16
        for (int64_t u = 0; u < kUnroll; ++u)
            s[u] = Vector::Mul(Vector::Load(f + u * kLanes), w);
        for (int32_t k = 1; k < size; ++k) {
            f += step;
            w = Vector::Set(weights[k]);
#pragma GCC unroll 16
            for (int64_t u = 0; u < kUnroll; ++u)
                s[u] = Vector::Add(s[u], Vector::Mul(Vector::Load(f + u * kLanes), w));
        }
#pragma GCC unroll 16
        for (int64_t u = 0; u < kUnroll; ++u)
            StoreSamples<kSixteen>(out + (j + u * kLanes) * kBytes, Finished(s[u], finish));
    }
    for (; j < count; j += kLanes) {
        const float* f = in + j;
        F s = Vector::Mul(Vector::Load(f), Vector::Set(weights[0]));
        for (int32_t k = 1; k < size; ++k) {
            f += step;
            s = Vector::Add(s, Vector::Mul(Vector::Load(f), Vector::Set(weights[k])));
        }
        if (count - j >= kLanes) {
            StoreSamples<kSixteen>(out + j * kBytes, Finished(s, finish));
        } else {
            StoreSomeSamples<kSixteen>(out + j * kBytes, Finished(s, finish), count - j);
        }
    }
}

template <bool kSixteen>
void ConvolveRowOf(const uint8_t* inputRow, int32_t inputWidth, uint8_t* outputRow, int32_t outputWidth,
                   int32_t xOffset, int32_t channels, SampleType type, const float* weights, int32_t size,
                   int32_t firstOffset, bool noEdgeRenormalise) {
    constexpr int64_t kBytes = kSampleBytes<kSixteen>;
    const int64_t lastOffset = int64_t{firstOffset} + size - 1;
    // Output pixel x has all its taps inside when x + xOffset + firstOffset >= 0 and
    // x + xOffset + lastOffset < inputWidth: the interior [lo, hi).
    const int64_t lo = Clamped(-int64_t{xOffset} - firstOffset, 0, outputWidth);
    const int64_t hi = Clamped(int64_t{inputWidth} - xOffset - lastOffset, lo, outputWidth);
    const int64_t reach = int64_t{size - 1} * channels;  // floats the taps of one output read past it
    const int64_t chunk = (kScratchFloats - reach - kLanes) / kLanes * kLanes;
    const float covered = TotalWeight(weights, size);
    if (hi == lo || chunk < kLanes || !(covered > 0.0f)) {
        ConvolveRow(inputRow, inputWidth, outputRow, outputWidth, xOffset, channels, type, weights, size, firstOffset,
                    noEdgeRenormalise);
        return;
    }
    const int64_t bytesPerPixel = kBytes * channels;
    // The edges, through the straightforward kernel on the same row. Both offsets stay 32-bit: xOffset + hi
    // is at most -firstOffset past the row's end, or xOffset itself.
    if (lo > 0) {
        ConvolveRow(inputRow, inputWidth, outputRow, static_cast<int32_t>(lo), xOffset, channels, type, weights, size,
                    firstOffset, noEdgeRenormalise);
    }
    if (hi < outputWidth) {
        ConvolveRow(inputRow, inputWidth, outputRow + hi * bytesPerPixel, static_cast<int32_t>(outputWidth - hi),
                    static_cast<int32_t>(xOffset + hi), channels, type, weights, size, firstOffset, noEdgeRenormalise);
    }

    const Finish finish = MakeFinish(covered, noEdgeRenormalise, kSixteen ? 65535.0f : 255.0f);
    alignas(64) float scratch[kScratchFloats];
    // Output sample s of pixel x, channel c, has tap k at input sample s + (xOffset + firstOffset + k) * channels.
    const int64_t end = hi * channels;
    for (int64_t begin = lo * channels; begin < end; begin += chunk) {
        const int64_t count = Smaller(chunk, end - begin);
        const int64_t firstInput = begin + (int64_t{xOffset} + firstOffset) * channels;  // >= 0 in the interior
        ConvertSamples<kSixteen>(inputRow + firstInput * kBytes, count + reach, scratch);
        ZeroFloats(scratch + count + reach, kLanes);
        TapSamples<kSixteen>(scratch, count, channels, weights, size, finish, outputRow + begin * kBytes);
    }
}

template <bool kSixteen>
void ConvolveColumnsOf(const uint8_t* input, int32_t inputRowBytes, int32_t inputHeight, uint8_t* output,
                       int32_t outputRowBytes, int32_t outputHeight, int32_t yOffset, int32_t firstSampleColumn,
                       int32_t sampleColumnCount, SampleType type, const float* weights, int32_t size,
                       int32_t firstOffset, bool noEdgeRenormalise) {
    constexpr int64_t kBytes = kSampleBytes<kSixteen>;
    constexpr int64_t kBlockRows = kScratchFloats / kStrip;
    const int64_t lastOffset = int64_t{firstOffset} + size - 1;
    // Output row y has all its taps inside when y + yOffset + firstOffset >= 0 and
    // y + yOffset + lastOffset < inputHeight: the interior rows [lo, hi).
    const int64_t lo = Clamped(-int64_t{yOffset} - firstOffset, 0, outputHeight);
    const int64_t hi = Clamped(int64_t{inputHeight} - yOffset - lastOffset, lo, outputHeight);
    const float covered = TotalWeight(weights, size);
    if (hi == lo || size > kBlockRows || !(covered > 0.0f) || sampleColumnCount <= 0) {
        ConvolveColumns(input, inputRowBytes, inputHeight, output, outputRowBytes, outputHeight, yOffset,
                        firstSampleColumn, sampleColumnCount, type, weights, size, firstOffset, noEdgeRenormalise);
        return;
    }
    if (lo > 0) {
        ConvolveColumns(input, inputRowBytes, inputHeight, output, outputRowBytes, static_cast<int32_t>(lo), yOffset,
                        firstSampleColumn, sampleColumnCount, type, weights, size, firstOffset, noEdgeRenormalise);
    }
    if (hi < outputHeight) {
        ConvolveColumns(input, inputRowBytes, inputHeight, output + hi * outputRowBytes, outputRowBytes,
                        static_cast<int32_t>(outputHeight - hi), static_cast<int32_t>(yOffset + hi), firstSampleColumn,
                        sampleColumnCount, type, weights, size, firstOffset, noEdgeRenormalise);
    }

    const Finish finish = MakeFinish(covered, noEdgeRenormalise, kSixteen ? 65535.0f : 255.0f);
    // A block of scratch rows holds one strip of consecutive input rows as floats; the outputs of a block
    // share its rows, and the next block converts again the size - 1 rows they overlap by.
    alignas(64) float block[kScratchFloats];
    const int64_t outputsPerBlock = kBlockRows - (size - 1);
    const int64_t end = int64_t{firstSampleColumn} + sampleColumnCount;
    for (int64_t column = firstSampleColumn; column < end; column += kStrip) {
        const int64_t width = Smaller(kStrip, end - column);
        for (int64_t top = lo; top < hi; top += outputsPerBlock) {
            const int64_t bottom = Smaller(top + outputsPerBlock, hi);
            const int64_t rows = bottom - top + size - 1;
            const int64_t firstRow = top + yOffset + firstOffset;  // >= 0 in the interior
            for (int64_t r = 0; r < rows; ++r) {
                float* row = block + r * kStrip;
                ConvertSamples<kSixteen>(input + (firstRow + r) * inputRowBytes + column * kBytes, width, row);
                ZeroFloats(row + width, kStrip - width);
            }
            for (int64_t y = top; y < bottom; ++y) {
                TapSamples<kSixteen>(block + (y - top) * kStrip, width, kStrip, weights, size, finish,
                                     output + y * outputRowBytes + column * kBytes);
            }
        }
    }
}

void VectorConvolveRow(const uint8_t* inputRow, int32_t inputWidth, uint8_t* outputRow, int32_t outputWidth,
                       int32_t xOffset, int32_t channels, SampleType type, const float* weights, int32_t size,
                       int32_t firstOffset, bool noEdgeRenormalise) noexcept {
    const auto convolve = type == SampleType::k16Bit ? &ConvolveRowOf<true> : &ConvolveRowOf<false>;
    convolve(inputRow, inputWidth, outputRow, outputWidth, xOffset, channels, type, weights, size, firstOffset,
             noEdgeRenormalise);
}

void VectorConvolveColumns(const uint8_t* input, int32_t inputRowBytes, int32_t inputHeight, uint8_t* output,
                           int32_t outputRowBytes, int32_t outputHeight, int32_t yOffset, int32_t firstSampleColumn,
                           int32_t sampleColumnCount, SampleType type, const float* weights, int32_t size,
                           int32_t firstOffset, bool noEdgeRenormalise) noexcept {
    const auto convolve = type == SampleType::k16Bit ? &ConvolveColumnsOf<true> : &ConvolveColumnsOf<false>;
    convolve(input, inputRowBytes, inputHeight, output, outputRowBytes, outputHeight, yOffset, firstSampleColumn,
             sampleColumnCount, type, weights, size, firstOffset, noEdgeRenormalise);
}

constexpr BlurKernels kVectorBlurKernels{&VectorConvolveRow,     &VectorConvolveColumns,       &ConvolveRowMasked,
                                         &ConvolveColumnsMasked, static_cast<int32_t>(kStrip), 1};

}  // namespace
}  // namespace qvk
