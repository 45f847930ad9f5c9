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

// The widest strip of columns, a multiple of kLanes up to `widest`, whose block of scratch rows
// (`floatsPerColumn` floats per column and row) holds twice the taps: the overlap of successive blocks is then
// converted at most twice. 0 when not even one vector's strip holds the taps once.
int64_t StripWidth(int64_t floatsPerColumn, int32_t size, int64_t widest) {
    for (int64_t width = widest; width >= kLanes; width -= kLanes)
        if (kScratchFloats / (floatsPerColumn * width) >= 2 * int64_t{size}) return width;
    return kScratchFloats / (floatsPerColumn * kLanes) >= size ? kLanes : 0;
}

// Pass 2 of a strip of columns at a time, interior rows only: for each strip and each block of output rows
// [top, bottom), `convert(inputRow, r, column, width)` fills scratch row r from an input row and then
// `taps(y, r, column, width)` computes output row y, whose taps start at scratch row r. The outputs of a
// block share its rows; the next block converts again the size - 1 rows they overlap by.
template <class Convert, class Taps>
void ForEachBlock(int64_t lo, int64_t hi, int64_t firstColumn, int64_t end, int64_t strip, int64_t blockRows,
                  int32_t size, int64_t rowOfFirstTap, Convert&& convert, Taps&& taps) {
    const int64_t outputsPerBlock = blockRows - (size - 1);
    for (int64_t column = firstColumn; column < end; column += strip) {
        const int64_t width = Smaller(strip, end - column);
        for (int64_t top = lo; top < hi; top += outputsPerBlock) {
            const int64_t bottom = Smaller(top + outputsPerBlock, hi);
            for (int64_t r = 0; r < bottom - top + size - 1; ++r)
                convert(top + rowOfFirstTap + r, r, column, width);  // >= 0 in the interior
            for (int64_t y = top; y < bottom; ++y)
                taps(y, y - top, column, width);
        }
    }
}

template <bool kSixteen>
void ConvolveColumnsOf(const uint8_t* input, int32_t inputRowBytes, int32_t inputHeight, uint8_t* output,
                       int32_t outputRowBytes, int32_t outputHeight, int32_t yOffset, int32_t firstSampleColumn,
                       int32_t sampleColumnCount, SampleType type, const float* weights, int32_t size,
                       int32_t firstOffset, bool noEdgeRenormalise) {
    constexpr int64_t kBytes = kSampleBytes<kSixteen>;
    const int64_t lastOffset = int64_t{firstOffset} + size - 1;
    // Output row y has all its taps inside when y + yOffset + firstOffset >= 0 and
    // y + yOffset + lastOffset < inputHeight: the interior rows [lo, hi).
    const int64_t lo = Clamped(-int64_t{yOffset} - firstOffset, 0, outputHeight);
    const int64_t hi = Clamped(int64_t{inputHeight} - yOffset - lastOffset, lo, outputHeight);
    const float covered = TotalWeight(weights, size);
    const int64_t strip = StripWidth(1, size, kStrip);
    if (hi == lo || strip == 0 || !(covered > 0.0f) || sampleColumnCount <= 0) {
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
    // A block of scratch rows holds one strip of consecutive input rows as floats.
    alignas(64) float block[kScratchFloats];
    ForEachBlock(
        lo, hi, firstSampleColumn, int64_t{firstSampleColumn} + sampleColumnCount, strip, kScratchFloats / strip, size,
        int64_t{yOffset} + firstOffset,
        [&](int64_t inputRow, int64_t r, int64_t column, int64_t width) {
            float* row = block + r * strip;
            ConvertSamples<kSixteen>(input + inputRow * inputRowBytes + column * kBytes, width, row);
            ZeroFloats(row + width, strip - width);
        },
        [&](int64_t y, int64_t r, int64_t column, int64_t width) {
            TapSamples<kSixteen>(block + r * strip, width, strip, weights, size, finish,
                                 output + y * outputRowBytes + column * kBytes);
        });
}

// ---------------------------------------------------------------------------------------------------------
// The mask-weighted kernels. One mask weight h = m * w serves every channel of a pixel, so the lanes run
// across pixels here: the scratch holds a plane of mask values and one plane per channel, and each lane keeps
// the pixel's channel sums, its SWM and (in the interior, where every tap is covered) the constant SW.

// `count` pixels, mask plane first, then the channels' planes, `planeStride` floats apart. Exact as above.
template <bool kSixteen, int kChannels>
void ConvertPixels(const uint8_t* colour, const uint8_t* mask, int64_t count, float* planes, int64_t planeStride) {
    ConvertSamples<false>(mask, count, planes);
    for (int64_t j = 0; j < count; ++j)
        for (int c = 0; c < kChannels; ++c)
            planes[(c + 1) * planeStride + j] =
                ScalarSample<kSixteen>(colour + (j * kChannels + c) * kSampleBytes<kSixteen>);
}

// Channel planes of kLanes pixels as kChannels vectors of interleaved samples, pixel after pixel.
template <int kChannels>
void Interleave(const F* planes, F* samples) {
    alignas(64) float plane[kChannels][kLanes];
    alignas(64) float interleaved[kChannels * kLanes];
    for (int c = 0; c < kChannels; ++c)
        Vector::Store(plane[c], planes[c]);
    for (int64_t l = 0; l < kLanes; ++l)
        for (int c = 0; c < kChannels; ++c)
            interleaved[l * kChannels + c] = plane[c][l];
    for (int v = 0; v < kChannels; ++v)
        samples[v] = Vector::Load(interleaved + v * kLanes);
}

struct MaskedFinish {
    F covered, half, zero, one, maskMaximum, colourMaximum;
    bool divide;
};

MaskedFinish MakeMaskedFinish(float covered, bool noEdgeRenormalise, float colourMaximum) {
    return MaskedFinish{Vector::Set(covered),
                        Vector::Set(0.5f),
                        Vector::Zero(),
                        Vector::Set(1.0f),
                        Vector::Set(255.0f),
                        Vector::Set(colourMaximum),
                        !noEdgeRenormalise && covered != 1.0f};
}

// `count` (1 to kLanes) samples as floats, through staging when they end short of a vector.
template <bool kSixteen>
F LoadSomeSamples(const uint8_t* at, int64_t count) {
    if (count == kLanes) return LoadSamples<kSixteen>(at);
    alignas(64) uint8_t staged[kLanes * 2] = {};
    std::memcpy(staged, at, static_cast<size_t>(count * kSampleBytes<kSixteen>));
    return LoadSamples<kSixteen>(staged);
}

template <bool kSixteen>
void StoreSomeOrAllSamples(uint8_t* at, F clamped, int64_t count) {
    if (count == kLanes) {
        StoreSamples<kSixteen>(at, clamped);
    } else {
        StoreSomeSamples<kSixteen>(at, clamped, count);
    }
}

// The end of the rule for `pixels` (1 to kLanes) outputs: a pixel with SWM <= 0 is not written; otherwise
// its mask is SWM / SW (SWM with noEdgeRenormalise) + 0.5, clamped and truncated, and only a mask that is
// not 0 writes the colour S / SWM + 0.5. What is not written keeps the bytes it has: lanes select between
// the new value and the old one, which the store writes back unchanged.
template <bool kSixteen, int kChannels>
void StoreMaskedPixels(uint8_t* colour, uint8_t* mask, int64_t pixels, const F* sums, F weighted,
                       const MaskedFinish& finish) {
    constexpr int64_t kBytes = kSampleBytes<kSixteen>;
    const typename Vector::M reached = Vector::Greater(weighted, finish.zero);
    const F m = Vector::Min(
        Vector::Max(Vector::Add(finish.divide ? Vector::Div(weighted, finish.covered) : weighted, finish.half),
                    finish.zero),
        finish.maskMaximum);
    // A clamped mask truncates to 0 exactly when it is below 1.
    const F coloured =
        Vector::Select(Vector::And(reached, Vector::GreaterOrEqual(m, finish.one)), finish.one, finish.zero);
    StoreSomeOrAllSamples<false>(mask, Vector::Select(reached, m, LoadSomeSamples<false>(mask, pixels)), pixels);

    F planes[kChannels], flags[kChannels];
    for (int c = 0; c < kChannels; ++c) {
        planes[c] = Vector::Min(Vector::Max(Vector::Add(Vector::Div(sums[c], weighted), finish.half), finish.zero),
                                finish.colourMaximum);
        flags[c] = coloured;
    }
    F samples[kChannels], written[kChannels];
    Interleave<kChannels>(planes, samples);
    Interleave<kChannels>(flags, written);
    const int64_t count = pixels * kChannels;
    for (int v = 0; v < kChannels && v * kLanes < count; ++v) {
        const int64_t some = Smaller(kLanes, count - v * kLanes);
        uint8_t* at = colour + v * kLanes * kBytes;
        const F old = LoadSomeSamples<kSixteen>(at, some);
        StoreSomeOrAllSamples<kSixteen>(at, Vector::Select(Vector::Greater(written[v], finish.zero), samples[v], old),
                                        some);
    }
}

// The masked tap loop of both passes: pixel j (0 <= j < count) has tap k's mask at in[j + k * step] and its
// channel c at in[(c + 1) * planeStride + j + k * step], all covered. Each lane: h = m * w; where h > 0,
// S[c] = S[c] + p[c] * h; SWM = SWM + h; in tap order, each product rounded before it is added. Both sums
// start from the first tap (0 + x is x).
template <bool kSixteen, int kChannels>
void MaskedTapPixels(const float* in, int64_t planeStride, int64_t step, int64_t count, const float* weights,
                     int32_t size, const MaskedFinish& finish, uint8_t* colour, uint8_t* mask) {
    constexpr int64_t kBytes = kSampleBytes<kSixteen>;
    for (int64_t j = 0; j < count; j += kLanes) {
        const float* at = in + j;
        F h = Vector::Mul(Vector::Load(at), Vector::Set(weights[0]));
        typename Vector::M opaque = Vector::Greater(h, finish.zero);
        F weighted = h;
        F sums[kChannels];
        for (int c = 0; c < kChannels; ++c)
            sums[c] = Vector::Select(opaque, Vector::Mul(Vector::Load(at + (c + 1) * planeStride), h), finish.zero);
        for (int32_t k = 1; k < size; ++k) {
            at += step;
            h = Vector::Mul(Vector::Load(at), Vector::Set(weights[k]));
            opaque = Vector::Greater(h, finish.zero);
            for (int c = 0; c < kChannels; ++c)
                sums[c] = Vector::AddWhere(opaque, sums[c], Vector::Mul(Vector::Load(at + (c + 1) * planeStride), h));
            weighted = Vector::Add(weighted, h);
        }
        StoreMaskedPixels<kSixteen, kChannels>(colour + j * kChannels * kBytes, mask + j, Smaller(kLanes, count - j),
                                               sums, weighted, finish);
    }
}

template <bool kSixteen, int kChannels>
void ConvolveRowMaskedOf(const uint8_t* inputRow, const uint8_t* inputMaskRow, int32_t inputWidth, uint8_t* outputRow,
                         uint8_t* outputMaskRow, int32_t outputWidth, int32_t xOffset, SampleType type,
                         const float* weights, int32_t size, int32_t firstOffset, bool noEdgeRenormalise) {
    constexpr int64_t kBytesPerPixel = kSampleBytes<kSixteen> * kChannels;
    const int64_t lastOffset = int64_t{firstOffset} + size - 1;
    const int64_t lo = Clamped(-int64_t{xOffset} - firstOffset, 0, outputWidth);
    const int64_t hi = Clamped(int64_t{inputWidth} - xOffset - lastOffset, lo, outputWidth);
    // Planes of `stride` floats: a chunk of outputs needs its own width, the taps' reach and a vector's slack.
    const int64_t stride = kScratchFloats / (kChannels + 1) / kLanes * kLanes;
    const int64_t chunk = (stride - (size - 1) - kLanes) / kLanes * kLanes;
    const float covered = TotalWeight(weights, size);
    if (hi == lo || chunk < kLanes || !(covered > 0.0f)) {
        ConvolveRowMasked(inputRow, inputMaskRow, inputWidth, outputRow, outputMaskRow, outputWidth, xOffset, kChannels,
                          type, weights, size, firstOffset, noEdgeRenormalise);
        return;
    }
    if (lo > 0) {
        ConvolveRowMasked(inputRow, inputMaskRow, inputWidth, outputRow, outputMaskRow, static_cast<int32_t>(lo),
                          xOffset, kChannels, type, weights, size, firstOffset, noEdgeRenormalise);
    }
    if (hi < outputWidth) {
        ConvolveRowMasked(inputRow, inputMaskRow, inputWidth, outputRow + hi * kBytesPerPixel, outputMaskRow + hi,
                          static_cast<int32_t>(outputWidth - hi), static_cast<int32_t>(xOffset + hi), kChannels, type,
                          weights, size, firstOffset, noEdgeRenormalise);
    }

    const MaskedFinish finish = MakeMaskedFinish(covered, noEdgeRenormalise, kSixteen ? 65535.0f : 255.0f);
    alignas(64) float scratch[kScratchFloats];
    for (int64_t begin = lo; begin < hi; begin += chunk) {
        const int64_t count = Smaller(chunk, hi - begin);
        const int64_t firstInput = begin + int64_t{xOffset} + firstOffset;  // >= 0 in the interior
        const int64_t inputs = count + size - 1;
        ConvertPixels<kSixteen, kChannels>(inputRow + firstInput * kBytesPerPixel, inputMaskRow + firstInput, inputs,
                                           scratch, stride);
        for (int c = 0; c <= kChannels; ++c)
            ZeroFloats(scratch + c * stride + inputs, kLanes);
        MaskedTapPixels<kSixteen, kChannels>(scratch, stride, 1, count, weights, size, finish,
                                             outputRow + begin * kBytesPerPixel, outputMaskRow + begin);
    }
}

template <bool kSixteen, int kChannels>
void ConvolveColumnsMaskedOf(const uint8_t* input, int32_t inputRowBytes, const uint8_t* inputMask,
                             int32_t inputMaskRowBytes, int32_t inputHeight, uint8_t* output, int32_t outputRowBytes,
                             uint8_t* outputMask, int32_t outputMaskRowBytes, int32_t outputHeight, int32_t yOffset,
                             int32_t firstColumn, int32_t columnCount, SampleType type, const float* weights,
                             int32_t size, int32_t firstOffset, bool noEdgeRenormalise) {
    constexpr int64_t kBytesPerPixel = kSampleBytes<kSixteen> * kChannels;
    const int64_t lastOffset = int64_t{firstOffset} + size - 1;
    const int64_t lo = Clamped(-int64_t{yOffset} - firstOffset, 0, outputHeight);
    const int64_t hi = Clamped(int64_t{inputHeight} - yOffset - lastOffset, lo, outputHeight);
    const float covered = TotalWeight(weights, size);
    const int64_t strip = StripWidth(kChannels + 1, size, 4 * kLanes);
    if (hi == lo || strip == 0 || !(covered > 0.0f) || columnCount <= 0) {
        ConvolveColumnsMasked(input, inputRowBytes, inputMask, inputMaskRowBytes, inputHeight, output, outputRowBytes,
                              outputMask, outputMaskRowBytes, outputHeight, yOffset, firstColumn, columnCount,
                              kChannels, type, weights, size, firstOffset, noEdgeRenormalise);
        return;
    }
    if (lo > 0) {
        ConvolveColumnsMasked(input, inputRowBytes, inputMask, inputMaskRowBytes, inputHeight, output, outputRowBytes,
                              outputMask, outputMaskRowBytes, static_cast<int32_t>(lo), yOffset, firstColumn,
                              columnCount, kChannels, type, weights, size, firstOffset, noEdgeRenormalise);
    }
    if (hi < outputHeight) {
        ConvolveColumnsMasked(input, inputRowBytes, inputMask, inputMaskRowBytes, inputHeight,
                              output + hi * outputRowBytes, outputRowBytes, outputMask + hi * outputMaskRowBytes,
                              outputMaskRowBytes, static_cast<int32_t>(outputHeight - hi),
                              static_cast<int32_t>(yOffset + hi), firstColumn, columnCount, kChannels, type, weights,
                              size, firstOffset, noEdgeRenormalise);
    }

    const MaskedFinish finish = MakeMaskedFinish(covered, noEdgeRenormalise, kSixteen ? 65535.0f : 255.0f);
    // Each scratch row holds the strip's planes, `strip` floats each, mask first.
    alignas(64) float block[kScratchFloats];
    const int64_t rowFloats = (kChannels + 1) * strip;
    ForEachBlock(
        lo, hi, firstColumn, int64_t{firstColumn} + columnCount, strip, kScratchFloats / rowFloats, size,
        int64_t{yOffset} + firstOffset,
        [&](int64_t inputRow, int64_t r, int64_t column, int64_t width) {
            float* row = block + r * rowFloats;
            ConvertPixels<kSixteen, kChannels>(input + inputRow * inputRowBytes + column * kBytesPerPixel,
                                               inputMask + inputRow * inputMaskRowBytes + column, width, row, strip);
            for (int c = 0; c <= kChannels; ++c)
                ZeroFloats(row + c * strip + width, strip - width);
        },
        [&](int64_t y, int64_t r, int64_t column, int64_t width) {
            MaskedTapPixels<kSixteen, kChannels>(block + r * rowFloats, strip, rowFloats, width, weights, size, finish,
                                                 output + y * outputRowBytes + column * kBytesPerPixel,
                                                 outputMask + y * outputMaskRowBytes + column);
        });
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

// The instantiation for a depth and a channel count; the straightforward kernel for a channel count the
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
                             int32_t channels, SampleType type, const float* weights, int32_t size, int32_t firstOffset,
                             bool noEdgeRenormalise) noexcept {
    const auto convolve = KernelFor<RowMasked>(type, channels);
    if (convolve == nullptr) {
        ConvolveRowMasked(inputRow, inputMaskRow, inputWidth, outputRow, outputMaskRow, outputWidth, xOffset, channels,
                          type, weights, size, firstOffset, noEdgeRenormalise);
        return;
    }
    convolve(inputRow, inputMaskRow, inputWidth, outputRow, outputMaskRow, outputWidth, xOffset, type, weights, size,
             firstOffset, noEdgeRenormalise);
}

void VectorConvolveColumnsMasked(const uint8_t* input, int32_t inputRowBytes, const uint8_t* inputMask,
                                 int32_t inputMaskRowBytes, int32_t inputHeight, uint8_t* output,
                                 int32_t outputRowBytes, uint8_t* outputMask, int32_t outputMaskRowBytes,
                                 int32_t outputHeight, int32_t yOffset, int32_t firstColumn, int32_t columnCount,
                                 int32_t channels, SampleType type, const float* weights, int32_t size,
                                 int32_t firstOffset, bool noEdgeRenormalise) noexcept {
    const auto convolve = KernelFor<ColumnsMasked>(type, channels);
    if (convolve == nullptr) {
        ConvolveColumnsMasked(input, inputRowBytes, inputMask, inputMaskRowBytes, inputHeight, output, outputRowBytes,
                              outputMask, outputMaskRowBytes, outputHeight, yOffset, firstColumn, columnCount, channels,
                              type, weights, size, firstOffset, noEdgeRenormalise);
        return;
    }
    convolve(input, inputRowBytes, inputMask, inputMaskRowBytes, inputHeight, output, outputRowBytes, outputMask,
             outputMaskRowBytes, outputHeight, yOffset, firstColumn, columnCount, type, weights, size, firstOffset,
             noEdgeRenormalise);
}

constexpr BlurKernels kVectorBlurKernels{&VectorConvolveRow,           &VectorConvolveColumns,
                                         &VectorConvolveRowMasked,     &VectorConvolveColumnsMasked,
                                         static_cast<int32_t>(kStrip), static_cast<int32_t>(4 * kLanes)};

}  // namespace
}  // namespace qvk
