// The vector replicas of the blur's pixel kernels, written once over a vector type. Each target's file
// (BlurVectorSSE2/AVX2/AVX512.cpp) defines `qvk::{anonymous}::Vector` for its instruction set,
// switches the compiler to that set and then includes this body, so every function here is compiled for one
// target and stays private to its file. It includes nothing itself: what it uses is included before the
// switch, so no inline function of a shared header is ever compiled for a wider instruction set.
//
// Why the bytes are those of the straightforward kernels:
// - Vectors run across output samples (pass 1: consecutive samples of a row, or one sample of each of
//   kLanes rows; pass 2: consecutive samples of the rows of a strip of columns), never across taps. Each lane does the
//   scalar tap loop: taps in order, sum = sum + p * w(k), each product rounded to single precision before the add (no
//   FMA: the build forbids contraction and no fused intrinsic is used), then the same division, + 0.5, truncation and
//   clamp.
// - Samples are converted to float once into stack scratch; every 8- and 16-bit integer is exactly a float.
// - Covered weights are added in tap order as the scalar loop adds them. In the interior, where every tap
//   lies inside the input line, that is the sum of all weights, added by scalar code once per call. Near the
//   ends of a row the scratch reads 0 outside the line (a 0 product leaves a sum unchanged) and each lane
//   adds its covered weight tap by tap behind the scalar inside test; pass 2 takes each edge row's covered
//   taps only, with their covered weight. Calls the scratch cannot hold (kernels of hundreds of taps) and
//   weights that sum to nothing go to the straightforward kernels themselves.

namespace qvk {
namespace {

using F = Vector::F;
constexpr int64_t kLanes = Vector::kLanes;
// Output vectors that share one pass over the taps: independent sums in flight per weight broadcast, enough
// to hide the latency of the adds (and of the divisions that end them).
constexpr int64_t kUnroll = Vector::kUnroll;
// The same for the mask-weighted kernels, whose vectors carry a sum per channel and SWM each.
constexpr int64_t kMaskedUnroll = Vector::kMaskedUnroll;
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

// The covered weight of taps `first` to `last`, added in tap order as the straightforward kernel adds them
// when the others fall outside (all of them: the interior's).
float CoveredWeight(const float* weights, int64_t first, int64_t last) {
    float covered = 0.0f;
    for (int64_t i = first; i <= last; ++i)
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
    bool divide;       // by `covered`, the same for every lane
    bool renormalise;  // lanes with their own covered weight divide by it
    bool signless;     // no weight is negative
};

// Whether every weight is at least 0, as every kernel of a request's is.
bool Signless(const float* weights, int32_t size) {
    for (int32_t i = 0; i < size; ++i)
        if (!(weights[i] >= 0.0f)) return false;
    return true;
}

Finish MakeFinish(float covered, bool noEdgeRenormalise, float maximum, bool signless) {
    // x / 1 is x exactly: a covered weight of one needs no division.
    return Finish{Vector::Set(covered),
                  Vector::Set(0.5f),
                  Vector::Zero(),
                  Vector::Set(maximum),
                  !noEdgeRenormalise && covered != 1.0f,
                  !noEdgeRenormalise,
                  signless};
}

// With no negative weight, samples and products are at least 0, so v is at least 0.5 and only the top of the
// clamp can act; a target whose stores saturate (truncation, then unsigned saturation to the sample range,
// which takes every value from the maximum up, the out-of-range ones included, to the maximum) needs neither.
F Finished(F sum, const Finish& finish) {
    F v = Vector::Add(finish.divide ? Vector::Div(sum, finish.covered) : sum, finish.half);
    if (!finish.signless) v = Vector::Max(v, finish.zero);
    return Vector::kStoresSaturate ? v : Vector::Min(v, finish.maximum);
}

// The same with a covered weight per lane; a lane that covers no weight is 0, whatever the mode.
F FinishedPerLane(F sum, F covered, const Finish& finish) {
    const F v = Vector::Add(finish.renormalise ? Vector::Div(sum, covered) : sum, finish.half);
    return Vector::Select(Vector::Greater(covered, finish.zero),
                          Vector::Min(Vector::Max(v, finish.zero), finish.maximum), finish.zero);
}

// `count` floats of an input line from position `from` on (which may start before the line or run past its
// `extent`), and kLanes more: positions outside the line read 0. A 0 product leaves a sum as it is, so a
// lane may run over every tap and still add exactly the covered ones; which taps those are, each lane knows
// from its coverage.
template <bool kSixteen>
void FillLine(const uint8_t* line, int64_t extent, int64_t from, int64_t count, float* out) {
    const int64_t begin = Clamped(-from, 0, count);
    const int64_t end = Clamped(extent - from, begin, count);
    ZeroFloats(out, begin);
    ConvertSamples<kSixteen>(line + (from + begin) * kSampleBytes<kSixteen>, end - begin, out + begin);
    ZeroFloats(out + end, count - end + kLanes);
}

// The taps each lane of a pass-1 vector covers, for the vectors near the ends of a row: lane l of the vector
// at scratch position j belongs to output pixel (firstOutput + j + l) / perPixel, and covers tap i when
// first <= i <= last for that pixel. Outputs [interiorBegin, interiorEnd) cover every tap.
struct RowEdges {
    int64_t firstOutput;    // output (sample or pixel) at scratch position 0
    int64_t perPixel;       // lanes per pixel: the channel count when lanes are samples, 1 when pixels
    int64_t firstTapPixel;  // input pixel under tap 0 of output pixel 0: xOffset + firstOffset
    int64_t inputWidth;
    int32_t size;
    int64_t interiorBegin, interiorEnd;

    bool Interior(int64_t j, int64_t lanes) const {
        return firstOutput + j >= interiorBegin && firstOutput + j + lanes <= interiorEnd;
    }
    void Coverage(int64_t j, F& first, F& last) const {
        alignas(64) float firsts[kLanes], lasts[kLanes];
        for (int64_t l = 0; l < kLanes; ++l) {
            const int64_t u = (firstOutput + j + l) / perPixel + firstTapPixel;
            firsts[l] = static_cast<float>(Clamped(-u, 0, size));
            lasts[l] = static_cast<float>(Clamped(inputWidth - 1 - u, -1, size - 1));
        }
        first = Vector::Load(firsts);
        last = Vector::Load(lasts);
    }
};

// Tap i lies inside for the lanes whose coverage holds it (positions are small integers, exact as floats).
typename Vector::M Covers(int32_t i, F first, F last) {
    const F at = Vector::Set(static_cast<float>(i));
    return Vector::And(Vector::GreaterOrEqual(at, first), Vector::GreaterOrEqual(last, at));
}

// `kVectors` whole interior vectors of outputs at once, one weight broadcast per tap for all of them.
template <bool kSixteen, int64_t kVectors>
void TapGroup(const float* in, int64_t step, const float* weights, int32_t size, const Finish& finish, uint8_t* out) {
    const float* f = in;
    F w = Vector::Set(weights[0]);
    F s[kVectors];
#pragma GCC unroll 16
    for (int64_t u = 0; u < kVectors; ++u)
        s[u] = Vector::Mul(Vector::Load(f + u * kLanes), w);
    for (int32_t k = 1; k < size; ++k) {
        f += step;
        w = Vector::Set(weights[k]);
#pragma GCC unroll 16
        for (int64_t u = 0; u < kVectors; ++u)
            s[u] = Vector::Add(s[u], Vector::Mul(Vector::Load(f + u * kLanes), w));
    }
#pragma GCC unroll 16
    for (int64_t u = 0; u < kVectors; ++u)
        StoreSamples<kSixteen>(out + u * kLanes * kSampleBytes<kSixteen>, Finished(s[u], finish));
}

// The tap loop of both passes: output j (0 <= j < count) has its taps at in[j + k * step], k = 0..size-1.
// Reads up to kLanes - 1 floats past the last output's taps when count is no multiple of kLanes; those lanes
// are never stored. The sum starts from the first product, since 0 + p * w is p * w (and a zero's sign never
// reaches a stored sample: it is added to 0.5). Without `edges` every tap is covered; with them, vectors
// outside the interior add each lane's covered weight tap by tap, as the straightforward kernel does.
template <bool kSixteen>
void TapSamples(const float* in, int64_t count, int64_t step, const float* weights, int32_t size, const Finish& finish,
                uint8_t* out, const RowEdges* edges) {
    constexpr int64_t kBytes = kSampleBytes<kSixteen>;
    const auto one = [&](int64_t j) {
        const int64_t lanes = Smaller(kLanes, count - j);
        const float* f = in + j;
        F s = Vector::Mul(Vector::Load(f), Vector::Set(weights[0]));
        F result;
        if (edges == nullptr || edges->Interior(j, lanes)) {
            for (int32_t k = 1; k < size; ++k) {
                f += step;
                s = Vector::Add(s, Vector::Mul(Vector::Load(f), Vector::Set(weights[k])));
            }
            result = Finished(s, finish);
        } else {
            F first, last;
            edges->Coverage(j, first, last);
            F covered = Vector::Select(Covers(0, first, last), Vector::Set(weights[0]), finish.zero);
            for (int32_t k = 1; k < size; ++k) {
                f += step;
                const F w = Vector::Set(weights[k]);
                s = Vector::Add(s, Vector::Mul(Vector::Load(f), w));
                covered = Vector::AddWhere(Covers(k, first, last), covered, w);
            }
            result = FinishedPerLane(s, covered, finish);
        }
        if (lanes == kLanes) {
            StoreSamples<kSixteen>(out + j * kBytes, result);
        } else {
            StoreSomeSamples<kSixteen>(out + j * kBytes, result, lanes);
        }
    };
    int64_t j = 0;
    for (; j + kUnroll * kLanes <= count; j += kUnroll * kLanes) {
        if (edges != nullptr && !edges->Interior(j, kUnroll * kLanes)) {
            for (int64_t u = 0; u < kUnroll; ++u)
                one(j + u * kLanes);
        } else {
            TapGroup<kSixteen, kUnroll>(in + j, step, weights, size, finish, out + j * kBytes);
        }
    }
    // Narrow strips still keep a few sums in flight.
    for (; kUnroll >= 4 && j + 2 * kLanes <= count && (edges == nullptr || edges->Interior(j, 2 * kLanes));
         j += 2 * kLanes)
        TapGroup<kSixteen, 2>(in + j, step, weights, size, finish, out + j * kBytes);
    for (; j < count; j += kLanes)
        one(j);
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
    const float covered = CoveredWeight(weights, 0, size - 1);
    if (chunk < kLanes || !(covered > 0.0f)) {
        ConvolveRow(inputRow, inputWidth, outputRow, outputWidth, xOffset, channels, type, weights, size, firstOffset,
                    noEdgeRenormalise);
        return;
    }
    const Finish finish = MakeFinish(covered, noEdgeRenormalise, kSixteen ? 65535.0f : 255.0f, Signless(weights, size));
    RowEdges edges{0, channels, int64_t{xOffset} + firstOffset, inputWidth, size, lo * channels, hi * channels};
    alignas(64) float scratch[kScratchFloats];
    // Output sample s of pixel x, channel c, has tap k at input sample s + (xOffset + firstOffset + k) * channels.
    const int64_t end = int64_t{outputWidth} * channels;
    for (int64_t begin = 0; begin < end; begin += chunk) {
        const int64_t count = Smaller(chunk, end - begin);
        FillLine<kSixteen>(inputRow, int64_t{inputWidth} * channels, begin + edges.firstTapPixel * channels,
                           count + reach, scratch);
        edges.firstOutput = begin;
        TapSamples<kSixteen>(scratch, count, channels, weights, size, finish, outputRow + begin * kBytes, &edges);
    }
}

// The widest strip of columns, a multiple of kLanes up to `widest`, whose block of scratch rows
// (`floatsPerColumn` floats per column and row) holds three times the taps: successive blocks then overlap by
// less than half their outputs' rows, which they convert again. 0 when not even one vector's strip holds the
// taps once.
int64_t StripWidth(int64_t floatsPerColumn, int32_t size, int64_t widest) {
    for (int64_t width = widest; width >= kLanes; width -= kLanes)
        if (kScratchFloats / (floatsPerColumn * width) >= 3 * int64_t{size}) return width;
    return kScratchFloats / (floatsPerColumn * kLanes) >= size ? kLanes : 0;
}

// Pass 2, a strip of columns at a time: for each strip and each block of output rows [top, bottom), the input
// rows the block's taps reach inside the buffer go into scratch, `convert(inputRow, r, column, width)` filling
// scratch row r; then `taps(y, first, last, r, column, width)` computes output row y from its covered taps
// first..last (none when first > last), the first of them in scratch row r. The outputs of a block share its
// rows; the next block converts again the size - 1 rows they overlap by.
template <class Convert, class Taps>
void ForEachBlock(int64_t outputHeight, int64_t inputHeight, int64_t firstColumn, int64_t end, int64_t strip,
                  int64_t blockRows, int32_t size, int64_t rowOfFirstTap, Convert&& convert, Taps&& taps) {
    const int64_t outputsPerBlock = blockRows - (size - 1);
    for (int64_t column = firstColumn; column < end; column += strip) {
        const int64_t width = Smaller(strip, end - column);
        for (int64_t top = 0; top < outputHeight; top += outputsPerBlock) {
            const int64_t bottom = Smaller(top + outputsPerBlock, outputHeight);
            const int64_t firstRow = Clamped(top + rowOfFirstTap, 0, inputHeight);
            const int64_t endRow = Clamped(bottom - 1 + rowOfFirstTap + size, firstRow, inputHeight);
            for (int64_t row = firstRow; row < endRow; ++row)
                convert(row, row - firstRow, column, width);
            for (int64_t y = top; y < bottom; ++y) {
                const int64_t u = y + rowOfFirstTap;
                const int64_t first = Clamped(-u, 0, size);
                const int64_t last = Clamped(inputHeight - 1 - u, -1, size - 1);
                taps(y, first, last, u + first - firstRow, column, width);
            }
        }
    }
}

// Pass 2 of a short mirrored kernel (tap i and tap size - 1 - i weigh the same, as every odd Gaussian's do),
// one vector of columns at a time straight down the buffer: each input row is converted once, and its
// product with a weight serves both taps of that weight. Before row u, s[k] holds the sum of output
// u - rowOfFirstTap - k through its tap k - 1 (s[0] none yet); row u gives every one of them its next tap,
// so each sum still takes its taps in tap order, and the output that took its last tap is finished. Rows
// outside the buffer read 0: a 0 product leaves a sum as it is, so an edge output adds exactly its covered
// taps, then divides by their covered weight as the straightforward kernel does. The sums stay in
// registers, hence a compile-time size no larger than the target's register file holds.
constexpr int32_t kRingTaps = Vector::kRingTaps;

using RingKernel = void (*)(const uint8_t* input, int64_t inputRowBytes, int64_t inputHeight, uint8_t* output,
                            int64_t outputRowBytes, int64_t outputHeight, int64_t rowOfFirstTap, const float* weights,
                            const Finish& finish, bool noEdgeRenormalise);

// Every weight finite (a 0 product is then 0) and equal, bit for bit, to its mirror's.
bool Mirrored(const float* weights, int32_t size) {
    for (int32_t i = 0; i < size; ++i) {
        if (!(weights[i] - weights[i] == 0.0f)) return false;
        if (std::memcmp(&weights[i], &weights[size - 1 - i], sizeof(float)) != 0) return false;
    }
    return true;
}

template <bool kSixteen, int32_t kSize>
void RingColumns(const uint8_t* input, int64_t inputRowBytes, int64_t inputHeight, uint8_t* output,
                 int64_t outputRowBytes, int64_t outputHeight, int64_t rowOfFirstTap, const float* weights,
                 const Finish& finish, bool noEdgeRenormalise) {
    constexpr int64_t kBytes = kSampleBytes<kSixteen>;
    const float maximum = kSixteen ? 65535.0f : 255.0f;
    F s[kSize];
#pragma GCC unroll 32
    for (int32_t k = 0; k < kSize; ++k)
        s[k] = Vector::Zero();
    const int64_t end = rowOfFirstTap + outputHeight + kSize - 1;
    for (int64_t u = rowOfFirstTap; u < end; ++u) {
        const F x = u >= 0 && u < inputHeight ? LoadSamples<kSixteen>(input + u * inputRowBytes) : Vector::Zero();
        F next[kSize];
#pragma GCC unroll 32
        for (int32_t k = 0; k < (kSize + 1) / 2; ++k) {
            const F p = Vector::Mul(x, Vector::Set(weights[k]));
            next[k] = k == 0 ? p : Vector::Add(s[k], p);
            if (kSize - 1 - k != k) next[kSize - 1 - k] = Vector::Add(s[kSize - 1 - k], p);
        }
        // next[k] is now output u - rowOfFirstTap - k through tap k; the one through its last tap is done.
        const int64_t y = u - rowOfFirstTap - (kSize - 1);
        if (y >= 0) {
            const int64_t v = y + rowOfFirstTap;
            const int64_t first = Clamped(-v, 0, kSize);
            const int64_t last = Clamped(inputHeight - 1 - v, -1, kSize - 1);
            uint8_t* out = output + y * outputRowBytes;
            if (first == 0 && last == kSize - 1) {
                StoreSamples<kSixteen>(out, Finished(next[kSize - 1], finish));
            } else {
                const float rowCovered = CoveredWeight(weights, first, last);
                if (first > last || !(rowCovered > 0.0f)) {
                    std::memset(out, 0, static_cast<size_t>(kLanes * kBytes));
                } else {
                    StoreSamples<kSixteen>(out, Finished(next[kSize - 1], MakeFinish(rowCovered, noEdgeRenormalise,
                                                                                     maximum, finish.signless)));
                }
            }
        }
        // Shift: output u - rowOfFirstTap - k takes its tap k + 1 from the next row.
#pragma GCC unroll 32
        for (int32_t k = kSize - 1; k > 0; --k)
            s[k] = next[k - 1];
    }
}

// The ring of `size` taps, or none when the target's registers hold no ring that long.
template <bool kSixteen, int32_t kSize = kRingTaps>
RingKernel RingFor(int32_t size) {
    if constexpr (kSize == 0) {
        static_cast<void>(size);
        return nullptr;
    } else {
        return size == kSize ? &RingColumns<kSixteen, kSize> : RingFor<kSixteen, kSize - 1>(size);
    }
}

template <bool kSixteen>
void ConvolveColumnsOf(const uint8_t* input, int32_t inputRowBytes, int32_t inputHeight, uint8_t* output,
                       int32_t outputRowBytes, int32_t outputHeight, int32_t yOffset, int32_t firstSampleColumn,
                       int32_t sampleColumnCount, SampleType type, const float* weights, int32_t size,
                       int32_t firstOffset, bool noEdgeRenormalise) {
    constexpr int64_t kBytes = kSampleBytes<kSixteen>;
    const float maximum = kSixteen ? 65535.0f : 255.0f;
    const float covered = CoveredWeight(weights, 0, size - 1);
    const int64_t strip = StripWidth(1, size, kStrip);
    if (strip == 0 || !(covered > 0.0f) || sampleColumnCount <= 0) {
        ConvolveColumns(input, inputRowBytes, inputHeight, output, outputRowBytes, outputHeight, yOffset,
                        firstSampleColumn, sampleColumnCount, type, weights, size, firstOffset, noEdgeRenormalise);
        return;
    }
    const Finish finish = MakeFinish(covered, noEdgeRenormalise, maximum, Signless(weights, size));
    const int64_t end = int64_t{firstSampleColumn} + sampleColumnCount;
    int64_t begin = firstSampleColumn;
    const RingKernel ring = Mirrored(weights, size) ? RingFor<kSixteen>(size) : nullptr;
    if (ring != nullptr) {
        for (; begin + kLanes <= end; begin += kLanes)
            ring(input + begin * kBytes, inputRowBytes, inputHeight, output + begin * kBytes, outputRowBytes,
                 outputHeight, int64_t{yOffset} + firstOffset, weights, finish, noEdgeRenormalise);
        if (begin == end) return;
    }
    // A block of scratch rows holds one strip of consecutive input rows as floats.
    alignas(64) float block[kScratchFloats];
    ForEachBlock(
        outputHeight, inputHeight, begin, end, strip, kScratchFloats / strip, size, int64_t{yOffset} + firstOffset,
        [&](int64_t inputRow, int64_t r, int64_t column, int64_t width) {
            float* row = block + r * strip;
            ConvertSamples<kSixteen>(input + inputRow * inputRowBytes + column * kBytes, width, row);
            ZeroFloats(row + width, strip - width);
        },
        [&](int64_t y, int64_t first, int64_t last, int64_t r, int64_t column, int64_t width) {
            uint8_t* out = output + y * outputRowBytes + column * kBytes;
            // Near the top and bottom only the covered taps are taken, with their own covered weight; a row
            // that covers none (or no weight) is 0.
            const float rowCovered = first == 0 && last == size - 1 ? covered : CoveredWeight(weights, first, last);
            if (first > last || !(rowCovered > 0.0f)) {
                std::memset(out, 0, static_cast<size_t>(width * kBytes));
            } else {
                TapSamples<kSixteen>(
                    block + r * strip, width, strip, weights + first, static_cast<int32_t>(last - first + 1),
                    rowCovered == covered ? finish
                                          : MakeFinish(rowCovered, noEdgeRenormalise, maximum, finish.signless),
                    out, nullptr);
            }
        });
}

// ---------------------------------------------------------------------------------------------------------
// The mask-weighted kernels. One mask weight h = m * w serves every channel of a pixel, so the lanes run
// across pixels here: the scratch holds a plane of mask values and one plane per channel, and each lane keeps
// the pixel's channel sums, its SWM and (in the interior, where every tap is covered) the constant SW.

// Channel planes of kLanes pixels from kChannels vectors of interleaved samples, pixel after pixel, and
// back: the target's permutes where it has them, otherwise through memory. Moving floats changes none.
template <int kChannels, class V = Vector, bool = V::kPermutes>
struct Planes {
    static void Deinterleave(const F* samples, F* planes) {
        alignas(64) float interleaved[kChannels * kLanes];
        alignas(64) float plane[kChannels][kLanes];
        for (int v = 0; v < kChannels; ++v)
            V::Store(interleaved + v * kLanes, samples[v]);
        for (int64_t l = 0; l < kLanes; ++l)
            for (int c = 0; c < kChannels; ++c)
                plane[c][l] = interleaved[l * kChannels + c];
        for (int c = 0; c < kChannels; ++c)
            planes[c] = V::Load(plane[c]);
    }
    static void Interleave(const F* planes, F* samples) {
        alignas(64) float plane[kChannels][kLanes];
        alignas(64) float interleaved[kChannels * kLanes];
        for (int c = 0; c < kChannels; ++c)
            V::Store(plane[c], planes[c]);
        for (int64_t l = 0; l < kLanes; ++l)
            for (int c = 0; c < kChannels; ++c)
                interleaved[l * kChannels + c] = plane[c][l];
        for (int v = 0; v < kChannels; ++v)
            samples[v] = V::Load(interleaved + v * kLanes);
    }
};

template <int kChannels, class V>
struct Planes<kChannels, V, true> {
    static void Deinterleave(const F* samples, F* planes) { V::template Deinterleave<kChannels>(samples, planes); }
    static void Interleave(const F* planes, F* samples) { V::template Interleave<kChannels>(planes, samples); }
};

template <class V>
struct Planes<1, V, true> {
    static void Deinterleave(const F* samples, F* planes) { planes[0] = samples[0]; }
    static void Interleave(const F* planes, F* samples) { samples[0] = planes[0]; }
};

// kLanes pixels of interleaved samples into their channel planes, and clamped planes back: as bytes where
// the target moves 8-bit samples so, otherwise as vectors of samples permuted into place.
template <bool kSixteen, int kChannels, class V = Vector>
void PixelsToPlanes(const uint8_t* colour, F* planes) {
    if constexpr (!kSixteen && V::template kBytePlanes<kChannels>) {
        V::template BytesToPlanes<kChannels>(colour, planes);
    } else {
        F samples[kChannels];
        for (int v = 0; v < kChannels; ++v)
            samples[v] = LoadSamples<kSixteen>(colour + v * kLanes * kSampleBytes<kSixteen>);
        Planes<kChannels>::Deinterleave(samples, planes);
    }
}

template <bool kSixteen, int kChannels, class V = Vector>
void PlanesToPixels(const F* clamped, uint8_t* colour) {
    if constexpr (!kSixteen && V::template kBytePlanes<kChannels>) {
        V::template PlanesToBytes<kChannels>(clamped, colour);
    } else {
        F samples[kChannels];
        Planes<kChannels>::Interleave(clamped, samples);
        for (int v = 0; v < kChannels; ++v)
            StoreSamples<kSixteen>(colour + v * kLanes * kSampleBytes<kSixteen>, samples[v]);
    }
}

// `count` pixels, mask plane first, then the channels' planes, `planeStride` floats apart. Exact as above.
template <bool kSixteen, int kChannels>
void ConvertPixels(const uint8_t* colour, const uint8_t* mask, int64_t count, float* planes, int64_t planeStride) {
    constexpr int64_t kBytes = kSampleBytes<kSixteen>;
    ConvertSamples<false>(mask, count, planes);
    int64_t j = 0;
    for (; j + kLanes <= count; j += kLanes) {
        F channel[kChannels];
        PixelsToPlanes<kSixteen, kChannels>(colour + j * kChannels * kBytes, channel);
        for (int c = 0; c < kChannels; ++c)
            Vector::Store(planes + (c + 1) * planeStride + j, channel[c]);
    }
    for (; j < count; ++j)
        for (int c = 0; c < kChannels; ++c)
            planes[(c + 1) * planeStride + j] = ScalarSample<kSixteen>(colour + (j * kChannels + c) * kBytes);
}

struct MaskedFinish {
    F covered, half, zero, one, maskMaximum, colourMaximum, unwritten;
    bool divide;       // SWM by `covered`, the same for every lane
    bool renormalise;  // lanes with their own SW divide by it
    bool signless;     // every weight finite and at least 0
};

// Whether every weight is finite and at least 0, as every kernel of a request's is.
bool FiniteSignless(const float* weights, int32_t size) {
    for (int32_t i = 0; i < size; ++i)
        if (!(weights[i] >= 0.0f) || !(weights[i] - weights[i] == 0.0f)) return false;
    return true;
}

MaskedFinish MakeMaskedFinish(float covered, bool noEdgeRenormalise, float colourMaximum, bool signless) {
    return MaskedFinish{Vector::Set(covered), Vector::Set(0.5f),
                        Vector::Zero(),       Vector::Set(1.0f),
                        Vector::Set(255.0f),  Vector::Set(colourMaximum),
                        Vector::Set(-1.0f),   !noEdgeRenormalise && covered != 1.0f,
                        !noEdgeRenormalise,   signless};
}

// A colour product enters its sum only where h > 0. With finite weights of at least 0, h is never negative
// nor NaN, and where it is 0 the product is 0 too, which leaves a sum as it is: no lane needs the test.
template <bool kSignless>
F FirstColour(typename Vector::M opaque, F product, F zero) {
    return kSignless ? product : Vector::Select(opaque, product, zero);
}

template <bool kSignless>
F AddColour(typename Vector::M opaque, F sum, F product) {
    return kSignless ? Vector::Add(sum, product) : Vector::AddWhere(opaque, sum, product);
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

// The end of the rule for `pixels` (1 to kLanes) outputs: a pixel with SWM <= 0 or SW <= 0 is not written;
// otherwise its mask is SWM / SW (SWM with noEdgeRenormalise) + 0.5, clamped and truncated, and only a mask
// that is not 0 writes the colour S / SWM + 0.5. What is not written keeps the bytes it has: lanes select
// between the new value and the old one, which the store writes back unchanged. `covered` is SW per lane.
// In the lanes that are written SWM and SW are above 0 and no product below 0 enters S, so both values are
// at least 0.5 and only the top of the clamp can act, which a target whose stores saturate needs not do.
// Inlined: the sums then stay in registers instead of going through memory to a call.
template <bool kSixteen, int kChannels>
[[gnu::always_inline]] inline void StoreMaskedPixels(uint8_t* colour, uint8_t* mask, int64_t pixels, const F* sums,
                                                     F weighted, F covered, bool divide, const MaskedFinish& finish) {
    constexpr int64_t kBytes = kSampleBytes<kSixteen>;
    const auto clamped = [&](F v, F maximum) {
        return Vector::kStoresSaturate ? v : Vector::Min(Vector::Max(v, finish.zero), maximum);
    };
    const typename Vector::M reached =
        Vector::And(Vector::Greater(weighted, finish.zero), Vector::Greater(covered, finish.zero));
    // Where no pixel is written (a transparent stretch) every byte keeps what it has: nothing to store.
    if (Vector::None(reached)) return;
    const F m =
        clamped(Vector::Add(divide ? Vector::Div(weighted, covered) : weighted, finish.half), finish.maskMaximum);
    // A clamped mask truncates to 0 exactly when it is below 1, and so does one of at least 0.5.
    const typename Vector::M coloured = Vector::And(reached, Vector::GreaterOrEqual(m, finish.one));
    F planes[kChannels];
    for (int c = 0; c < kChannels; ++c)
        planes[c] = clamped(Vector::Add(Vector::Div(sums[c], weighted), finish.half), finish.colourMaximum);
    if (pixels == kLanes && Vector::All(coloured)) {
        StoreSamples<false>(mask, m);
        PlanesToPixels<kSixteen, kChannels>(planes, colour);
        return;
    }
    StoreSomeOrAllSamples<false>(mask, Vector::Select(reached, m, LoadSomeSamples<false>(mask, pixels)), pixels);
    // Unwritten colours travel through the interleave as -1, which no written value is.
    for (int c = 0; c < kChannels; ++c)
        planes[c] = Vector::Select(coloured, planes[c], finish.unwritten);
    F samples[kChannels];
    Planes<kChannels>::Interleave(planes, samples);
    const int64_t count = pixels * kChannels;
    for (int v = 0; v < kChannels && v * kLanes < count; ++v) {
        const int64_t some = Smaller(kLanes, count - v * kLanes);
        uint8_t* at = colour + v * kLanes * kBytes;
        const F old = LoadSomeSamples<kSixteen>(at, some);
        StoreSomeOrAllSamples<kSixteen>(
            at, Vector::Select(Vector::GreaterOrEqual(samples[v], finish.zero), samples[v], old), some);
    }
}

// The masked tap loop of both passes: pixel j (0 <= j < count) has tap k's mask at in[j + k * step] and its
// channel c at in[(c + 1) * planeStride + j + k * step]. Each lane: h = m * w; where h > 0,
// S[c] = S[c] + p[c] * h; SWM = SWM + h; in tap order, each product rounded before it is added. Both sums
// start from the first tap (0 + x is x). Without `edges` every tap is covered and SW is the finish's; with
// them, vectors outside the interior add each lane's SW tap by tap over the taps it covers (the others read
// mask 0, so h is 0 there and neither sum moves). kSignless: the weights are finite and at least 0, and the
// colour sums take every product (AddColour). `transparent(j)` tells whether every tap of the kMaskedGroup
// pixels from j (interior ones) reads mask 0: with such weights every h is then 0, no pixel is written, and
// the group is skipped.
constexpr int64_t kMaskedGroup = kMaskedUnroll * kLanes;

template <bool kSixteen, int kChannels, bool kSignless, class Transparent>
void MaskedTaps(const float* in, int64_t planeStride, int64_t step, int64_t count, const float* weights, int32_t size,
                const MaskedFinish& finish, uint8_t* colour, uint8_t* mask, const RowEdges* edges,
                const Transparent& transparent) {
    constexpr int64_t kBytes = kSampleBytes<kSixteen>;
    // Interior vectors go kMaskedUnroll at a time over the taps, so that one's divisions overlap the next's taps.
    constexpr int64_t kGroup = kMaskedGroup;
    int64_t j = 0;
    for (; j + kGroup <= count && (edges == nullptr || edges->Interior(j, kGroup)); j += kGroup) {
        if (kSignless && transparent(j)) continue;
        const float* at = in + j;
        F w = Vector::Set(weights[0]);
        F weighted[kMaskedUnroll], sums[kMaskedUnroll][kChannels];
#pragma GCC unroll 4
        for (int64_t u = 0; u < kMaskedUnroll; ++u) {
            const F h = Vector::Mul(Vector::Load(at + u * kLanes), w);
            const typename Vector::M opaque = Vector::Greater(h, finish.zero);
            weighted[u] = h;
            for (int c = 0; c < kChannels; ++c)
                sums[u][c] = FirstColour<kSignless>(
                    opaque, Vector::Mul(Vector::Load(at + (c + 1) * planeStride + u * kLanes), h), finish.zero);
        }
        for (int32_t k = 1; k < size; ++k) {
            at += step;
            w = Vector::Set(weights[k]);
#pragma GCC unroll 4
            for (int64_t u = 0; u < kMaskedUnroll; ++u) {
                const F h = Vector::Mul(Vector::Load(at + u * kLanes), w);
                const typename Vector::M opaque = Vector::Greater(h, finish.zero);
                for (int c = 0; c < kChannels; ++c)
                    sums[u][c] = AddColour<kSignless>(
                        opaque, sums[u][c], Vector::Mul(Vector::Load(at + (c + 1) * planeStride + u * kLanes), h));
                weighted[u] = Vector::Add(weighted[u], h);
            }
        }
        for (int64_t u = 0; u < kMaskedUnroll; ++u)
            StoreMaskedPixels<kSixteen, kChannels>(colour + (j + u * kLanes) * kChannels * kBytes,
                                                   mask + j + u * kLanes, kLanes, sums[u], weighted[u], finish.covered,
                                                   finish.divide, finish);
    }
    for (; j < count; j += kLanes) {
        const int64_t pixels = Smaller(kLanes, count - j);
        const bool interior = edges == nullptr || edges->Interior(j, pixels);
        F first = finish.zero, last = finish.zero;
        if (!interior) edges->Coverage(j, first, last);
        const float* at = in + j;
        F w = Vector::Set(weights[0]);
        F h = Vector::Mul(Vector::Load(at), w);
        typename Vector::M opaque = Vector::Greater(h, finish.zero);
        F weighted = h;
        F covered = interior ? finish.covered : Vector::Select(Covers(0, first, last), w, finish.zero);
        F sums[kChannels];
        for (int c = 0; c < kChannels; ++c)
            sums[c] =
                FirstColour<kSignless>(opaque, Vector::Mul(Vector::Load(at + (c + 1) * planeStride), h), finish.zero);
        for (int32_t k = 1; k < size; ++k) {
            at += step;
            w = Vector::Set(weights[k]);
            h = Vector::Mul(Vector::Load(at), w);
            opaque = Vector::Greater(h, finish.zero);
            for (int c = 0; c < kChannels; ++c)
                sums[c] =
                    AddColour<kSignless>(opaque, sums[c], Vector::Mul(Vector::Load(at + (c + 1) * planeStride), h));
            weighted = Vector::Add(weighted, h);
            if (!interior) covered = Vector::AddWhere(Covers(k, first, last), covered, w);
        }
        StoreMaskedPixels<kSixteen, kChannels>(colour + j * kChannels * kBytes, mask + j, pixels, sums, weighted,
                                               covered, interior ? finish.divide : finish.renormalise, finish);
    }
}

template <bool kSixteen, int kChannels, class Transparent>
void MaskedTapPixels(const float* in, int64_t planeStride, int64_t step, int64_t count, const float* weights,
                     int32_t size, const MaskedFinish& finish, uint8_t* colour, uint8_t* mask, const RowEdges* edges,
                     const Transparent& transparent) {
    const auto taps = finish.signless ? &MaskedTaps<kSixteen, kChannels, true, Transparent>
                                      : &MaskedTaps<kSixteen, kChannels, false, Transparent>;
    taps(in, planeStride, step, count, weights, size, finish, colour, mask, edges, transparent);
}

// Whether the `count` mask values from `at` (and what lies up to the next whole vector) are all 0. Mask
// values are never below 0, so their maximum tells.
bool AllTransparent(const float* at, int64_t count) {
    F most = Vector::Zero();
    for (int64_t i = 0; i < count; i += kLanes)
        most = Vector::Max(most, Vector::Load(at + i));
    return Vector::None(Vector::Greater(most, Vector::Zero()));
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
    const float covered = CoveredWeight(weights, 0, size - 1);
    if (chunk < kLanes || !(covered > 0.0f)) {
        ConvolveRowMasked(inputRow, inputMaskRow, inputWidth, outputRow, outputMaskRow, outputWidth, xOffset, kChannels,
                          type, weights, size, firstOffset, noEdgeRenormalise);
        return;
    }
    const MaskedFinish finish =
        MakeMaskedFinish(covered, noEdgeRenormalise, kSixteen ? 65535.0f : 255.0f, FiniteSignless(weights, size));
    RowEdges edges{0, 1, int64_t{xOffset} + firstOffset, inputWidth, size, lo, hi};
    alignas(64) float scratch[kScratchFloats];
    for (int64_t begin = 0; begin < outputWidth; begin += chunk) {
        const int64_t count = Smaller(chunk, outputWidth - begin);
        // Input pixels [from, from + inputs) with a vector's slack; those outside the row read mask 0.
        const int64_t from = begin + edges.firstTapPixel;
        const int64_t inputs = count + size - 1;
        const int64_t inside = Clamped(-from, 0, inputs);
        const int64_t insideEnd = Clamped(int64_t{inputWidth} - from, inside, inputs);
        for (int c = 0; c <= kChannels; ++c) {
            ZeroFloats(scratch + c * stride, inside);
            ZeroFloats(scratch + c * stride + insideEnd, inputs - insideEnd + kLanes);
        }
        ConvertPixels<kSixteen, kChannels>(inputRow + (from + inside) * kBytesPerPixel, inputMaskRow + from + inside,
                                           insideEnd - inside, scratch + inside, stride);
        edges.firstOutput = begin;
        // A group's taps read the mask plane from its first pixel on, over the group and the kernel's reach;
        // the plane's slack (zeros) covers the rounding up to whole vectors.
        const auto transparent = [&](int64_t j) { return AllTransparent(scratch + j, kMaskedGroup + size - 1); };
        MaskedTapPixels<kSixteen, kChannels>(scratch, stride, 1, count, weights, size, finish,
                                             outputRow + begin * kBytesPerPixel, outputMaskRow + begin, &edges,
                                             transparent);
    }
}

// Pass 2 of a mirrored kernel with finite weights of at least 0, one vector of pixel columns at a time
// straight down the buffer. Row u gives each output that reaches it through tap k its products h = m x w(k)
// and p[c] x h, and tap k and tap size - 1 - k weigh the same, so each product serves two outputs. The open
// outputs (those whose taps have begun and not ended) keep their sums in a ring of `size` slots; row u
// reaches output u - rowOfFirstTap - k through tap k, so each output takes its taps in tap order, and the
// one that took its last tap is finished and its slot starts the next output. A row outside the buffer, or
// one whose mask is 0 in every lane, has only products of 0, which leave every sum as it is: it is skipped.
// The sums start at 0, and 0 + x is x. Edge outputs finish with the covered weight of their covered taps, as
// the tap loop does.
constexpr int32_t kMaskedRingTaps = 63;

template <bool kSixteen, int kChannels>
void MaskedRingColumns(const uint8_t* input, int64_t inputRowBytes, const uint8_t* inputMask, int64_t inputMaskRowBytes,
                       int64_t inputHeight, uint8_t* output, int64_t outputRowBytes, uint8_t* outputMask,
                       int64_t outputMaskRowBytes, int64_t outputHeight, int64_t rowOfFirstTap, const float* weights,
                       int32_t size, const MaskedFinish& finish, bool noEdgeRenormalise, float colourMaximum) {
    constexpr int kPlanes = kChannels + 1;  // SWM, then the channels' sums
    F open[kMaskedRingTaps][kPlanes];
    for (int32_t slot = 0; slot < size; ++slot)
        for (int c = 0; c < kPlanes; ++c)
            open[slot][c] = Vector::Zero();
    const int64_t end = rowOfFirstTap + outputHeight + size - 1;
    // The slot of output u - rowOfFirstTap, the one whose first tap is in row u.
    int32_t newest = 0;
    for (int64_t u = rowOfFirstTap; u < end; ++u, newest = newest + 1 == size ? 0 : newest + 1) {
        if (u >= 0 && u < inputHeight) {
            const F m = LoadSamples<false>(inputMask + u * inputMaskRowBytes);
            if (!Vector::None(Vector::Greater(m, finish.zero))) {
                F p[kChannels];
                PixelsToPlanes<kSixteen, kChannels>(input + u * inputRowBytes, p);
                // Output u - rowOfFirstTap - k takes tap k here; its slot lies k before the newest one's.
                for (int32_t k = 0; k <= (size - 1) / 2; ++k) {
                    const F h = Vector::Mul(m, Vector::Set(weights[k]));
                    F q[kChannels];
                    for (int c = 0; c < kChannels; ++c)
                        q[c] = Vector::Mul(p[c], h);
                    const auto add = [&](int32_t tap) {
                        F* sums = open[newest >= tap ? newest - tap : newest - tap + size];
                        sums[0] = Vector::Add(sums[0], h);
                        for (int c = 0; c < kChannels; ++c)
                            sums[c + 1] = Vector::Add(sums[c + 1], q[c]);
                    };
                    add(k);
                    if (size - 1 - k != k) add(size - 1 - k);
                }
            }
        }
        // Output y has taken its last tap: it is finished (when it is one of the buffer's), and its slot is
        // cleared for output y + size, whose first tap is in the next row.
        const int64_t y = u - rowOfFirstTap - (size - 1);
        F* sums = open[newest + 1 == size ? 0 : newest + 1];
        if (y >= 0) {
            const int64_t v = y + rowOfFirstTap;
            const int64_t first = Clamped(-v, 0, size);
            const int64_t last = Clamped(inputHeight - 1 - v, -1, size - 1);
            const auto store = [&](const MaskedFinish& f) {
                StoreMaskedPixels<kSixteen, kChannels>(output + y * outputRowBytes, outputMask + y * outputMaskRowBytes,
                                                       kLanes, sums + 1, sums[0], f.covered, f.divide, f);
            };
            if (first == 0 && last == size - 1) {
                store(finish);
            } else if (first <= last) {
                const float rowCovered = CoveredWeight(weights, first, last);
                if (rowCovered > 0.0f)
                    store(MakeMaskedFinish(rowCovered, noEdgeRenormalise, colourMaximum, finish.signless));
            }
        }
        for (int c = 0; c < kPlanes; ++c)
            sums[c] = Vector::Zero();
    }
}

template <bool kSixteen, int kChannels>
void ConvolveColumnsMaskedOf(const uint8_t* input, int32_t inputRowBytes, const uint8_t* inputMask,
                             int32_t inputMaskRowBytes, int32_t inputHeight, uint8_t* output, int32_t outputRowBytes,
                             uint8_t* outputMask, int32_t outputMaskRowBytes, int32_t outputHeight, int32_t yOffset,
                             int32_t firstColumn, int32_t columnCount, SampleType type, const float* weights,
                             int32_t size, int32_t firstOffset, bool noEdgeRenormalise) {
    constexpr int64_t kBytesPerPixel = kSampleBytes<kSixteen> * kChannels;
    const float colourMaximum = kSixteen ? 65535.0f : 255.0f;
    const float covered = CoveredWeight(weights, 0, size - 1);
    const int64_t strip = StripWidth(kChannels + 1, size, 4 * kLanes);
    if (strip == 0 || !(covered > 0.0f) || columnCount <= 0) {
        ConvolveColumnsMasked(input, inputRowBytes, inputMask, inputMaskRowBytes, inputHeight, output, outputRowBytes,
                              outputMask, outputMaskRowBytes, outputHeight, yOffset, firstColumn, columnCount,
                              kChannels, type, weights, size, firstOffset, noEdgeRenormalise);
        return;
    }
    const MaskedFinish finish =
        MakeMaskedFinish(covered, noEdgeRenormalise, colourMaximum, FiniteSignless(weights, size));
    int64_t begin = firstColumn;
    const int64_t end = int64_t{firstColumn} + columnCount;
    if (finish.signless && size <= kMaskedRingTaps && Mirrored(weights, size)) {
        for (; begin + kLanes <= end; begin += kLanes)
            MaskedRingColumns<kSixteen, kChannels>(
                input + begin * kBytesPerPixel, inputRowBytes, inputMask + begin, inputMaskRowBytes, inputHeight,
                output + begin * kBytesPerPixel, outputRowBytes, outputMask + begin, outputMaskRowBytes, outputHeight,
                int64_t{yOffset} + firstOffset, weights, size, finish, noEdgeRenormalise, colourMaximum);
        if (begin == end) return;
    }
    // Each scratch row holds the strip's planes, `strip` floats each, mask first.
    alignas(64) float block[kScratchFloats];
    const int64_t rowFloats = (kChannels + 1) * strip;
    // Per scratch row, a bit for each vector of the strip whose mask values are not all 0. A strip has at
    // most four vectors, and a row at least two vectors' floats.
    uint8_t opaque[kScratchFloats / (2 * kLanes)];
    ForEachBlock(
        outputHeight, inputHeight, begin, end, strip, kScratchFloats / rowFloats, size, int64_t{yOffset} + firstOffset,
        [&](int64_t inputRow, int64_t r, int64_t column, int64_t width) {
            float* row = block + r * rowFloats;
            ConvertPixels<kSixteen, kChannels>(input + inputRow * inputRowBytes + column * kBytesPerPixel,
                                               inputMask + inputRow * inputMaskRowBytes + column, width, row, strip);
            for (int c = 0; c <= kChannels; ++c)
                ZeroFloats(row + c * strip + width, strip - width);
            uint8_t vectors = 0;
            for (int64_t v = 0; v * kLanes < strip; ++v)
                if (!AllTransparent(row + v * kLanes, kLanes)) vectors = static_cast<uint8_t>(vectors | (1u << v));
            opaque[r] = vectors;
        },
        [&](int64_t y, int64_t first, int64_t last, int64_t r, int64_t column, int64_t width) {
            // Near the top and bottom only the covered taps are taken, with their own SW; a row that covers
            // none (or no weight) is not written.
            const float rowCovered = first == 0 && last == size - 1 ? covered : CoveredWeight(weights, first, last);
            if (first > last || !(rowCovered > 0.0f)) return;
            // A group is transparent when none of the rows its taps read has an opaque mask in its vectors.
            unsigned seen = 0;
            for (int64_t i = r; i <= r + (last - first); ++i)
                seen |= opaque[i];
            const auto transparent = [seen](int64_t j) {
                return (seen & (((1u << kMaskedUnroll) - 1) << (j / kLanes))) == 0;
            };
            MaskedTapPixels<kSixteen, kChannels>(
                block + r * rowFloats, strip, rowFloats, width, weights + first, static_cast<int32_t>(last - first + 1),
                rowCovered == covered ? finish
                                      : MakeMaskedFinish(rowCovered, noEdgeRenormalise, colourMaximum, finish.signless),
                output + y * outputRowBytes + column * kBytesPerPixel, outputMask + y * outputMaskRowBytes + column,
                nullptr, transparent);
        });
}

void VectorConvolveRow(const uint8_t* inputRow, int32_t inputWidth, uint8_t* outputRow, int32_t outputWidth,
                       int32_t xOffset, int32_t channels, SampleType type, const float* weights, int32_t size,
                       int32_t firstOffset, bool noEdgeRenormalise) noexcept {
    const auto convolve = type == SampleType::k16Bit ? &ConvolveRowOf<true> : &ConvolveRowOf<false>;
    convolve(inputRow, inputWidth, outputRow, outputWidth, xOffset, channels, type, weights, size, firstOffset,
             noEdgeRenormalise);
}

// Pass 1 of a mirrored short kernel over 8-bit rows, kLanes of them at once where the target turns rows into
// columns: each channel's samples (a pixel apart in a row) then run down the ring of pass 2, their outputs
// turned back into rows. False where this does not apply.
constexpr int64_t kTransposedColumns = 1024;  // samples per row, 16 KiB of stack each way

template <class V = Vector>
bool TransposedRows(const uint8_t* input, int32_t inputRowBytes, int32_t rows, int32_t inputWidth, uint8_t* output,
                    int32_t outputRowBytes, int32_t outputWidth, int32_t xOffset, int32_t channels, SampleType type,
                    const float* weights, int32_t size, int32_t firstOffset, bool noEdgeRenormalise) {
    if constexpr (!V::kTransposesRows) {
        return false;
    } else {
        const int64_t inputs = int64_t{inputWidth} * channels;
        const int64_t outputs = int64_t{outputWidth} * channels;
        if (rows != kLanes || type != SampleType::k8Bit || inputs > kTransposedColumns || outputs > kTransposedColumns)
            return false;
        const float covered = CoveredWeight(weights, 0, size - 1);
        const RingKernel ring = covered > 0.0f && Mirrored(weights, size) ? RingFor<false>(size) : nullptr;
        if (ring == nullptr) return false;
        const Finish finish = MakeFinish(covered, noEdgeRenormalise, 255.0f, Signless(weights, size));
        alignas(64) uint8_t in[kTransposedColumns * kLanes];
        alignas(64) uint8_t out[kTransposedColumns * kLanes];
        V::RowsToColumns(input, inputRowBytes, inputs, in);
        // The last block of columns is read back whole.
        const int64_t rounded = (outputs + V::kColumnBlock - 1) / V::kColumnBlock * V::kColumnBlock;
        std::memset(out + outputs * kLanes, 0, static_cast<size_t>((rounded - outputs) * kLanes));
        const int64_t pixelBytes = int64_t{channels} * kLanes;
        for (int32_t c = 0; c < channels; ++c)
            ring(in + c * kLanes, pixelBytes, inputWidth, out + c * kLanes, pixelBytes, outputWidth,
                 int64_t{xOffset} + firstOffset, weights, finish, noEdgeRenormalise);
        V::ColumnsToRows(out, outputs, output, outputRowBytes);
        return true;
    }
}

void VectorConvolveRows(const uint8_t* input, int32_t inputRowBytes, int32_t rows, int32_t inputWidth, uint8_t* output,
                        int32_t outputRowBytes, int32_t outputWidth, int32_t xOffset, int32_t channels, SampleType type,
                        const float* weights, int32_t size, int32_t firstOffset, bool noEdgeRenormalise) noexcept {
    if (TransposedRows(input, inputRowBytes, rows, inputWidth, output, outputRowBytes, outputWidth, xOffset, channels,
                       type, weights, size, firstOffset, noEdgeRenormalise))
        return;
    for (int32_t r = 0; r < rows; ++r)
        VectorConvolveRow(input + int64_t{inputRowBytes} * r, inputWidth, output + int64_t{outputRowBytes} * r,
                          outputWidth, xOffset, channels, type, weights, size, firstOffset, noEdgeRenormalise);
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

constexpr BlurKernels kVectorBlurKernels{
    &VectorConvolveRow,           &VectorConvolveColumns,
    &VectorConvolveRowMasked,     &VectorConvolveColumnsMasked,
    static_cast<int32_t>(kStrip), static_cast<int32_t>(4 * kLanes),
    &VectorConvolveRows,          Vector::kTransposesRows ? static_cast<int32_t>(kLanes) : 1};

}  // namespace
}  // namespace qvk
