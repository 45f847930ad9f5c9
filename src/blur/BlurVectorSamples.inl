// Part of the blur's vector body (BlurVector.inl): the constants of a target, the fallbacks to the plain
// kernels, samples to and from vectors and scratch, and the finish every output ends with.

using F = Vector::Reg;  // a register of float lanes
constexpr int64_t kLanes = Vector::kLanes;
// Output vectors that share one pass over the taps: independent sums in flight per weight broadcast, enough
// to hide the latency of the adds (and of the divisions that end them).
constexpr int64_t kUnroll = Vector::kUnroll;
// The same for the mask-weighted kernels, whose vectors carry a sum per channel and SWM each.
constexpr int64_t kMaskedUnroll = Vector::kMaskedUnroll;
// Samples of one strip of pass 2, and the width of its scratch rows.
constexpr int64_t kStrip = kUnroll * kLanes;
// Pass 2 takes all the sample columns of a band in one call, and cuts them into strips itself.
constexpr int32_t kColumnsPerCall = int32_t{1} << 20;
// Stack scratch of one kernel call, in floats (32 KiB).
constexpr int64_t kScratchFloats = 8192;

// The plain kernels for the calls a body does not take, with the bodies' own argument lists. Out of line
// and opaque to the optimiser across the call (noipa), as the plain kernels in their own file are: so a
// body's code does not depend on how the plain kernels take their arguments.
#if defined(__clang__)
#define QVK_PLAIN_FALLBACK [[gnu::noinline]]
#else
#define QVK_PLAIN_FALLBACK [[gnu::noipa]]
#endif
QVK_PLAIN_FALLBACK void PlainRow(const uint8_t* inputRow, int32_t inputWidth, uint8_t* outputRow, int32_t outputWidth,
                                 int32_t xOffset, int32_t channels, SampleType type, const float* weights, int32_t size,
                                 int32_t firstOffset, bool noEdgeRenormalise) {
    ConvolveRow(inputRow, inputWidth, outputRow, outputWidth, xOffset, channels, type, {weights, size, firstOffset},
                noEdgeRenormalise);
}
QVK_PLAIN_FALLBACK void PlainColumns(const uint8_t* input, int32_t inputRowBytes, int32_t inputHeight, uint8_t* output,
                                     int32_t outputRowBytes, int32_t outputHeight, int32_t yOffset,
                                     int32_t firstSampleColumn, int32_t sampleColumnCount, SampleType type,
                                     const float* weights, int32_t size, int32_t firstOffset, bool noEdgeRenormalise) {
    ConvolveColumns({input, inputRowBytes, inputHeight}, {output, outputRowBytes, outputHeight}, yOffset,
                    firstSampleColumn, sampleColumnCount, type, {weights, size, firstOffset}, noEdgeRenormalise);
}
QVK_PLAIN_FALLBACK void PlainRowMasked(const uint8_t* inputRow, const uint8_t* inputMaskRow, int32_t inputWidth,
                                       uint8_t* outputRow, uint8_t* outputMaskRow, int32_t outputWidth, int32_t xOffset,
                                       int32_t channels, SampleType type, const float* weights, int32_t size,
                                       int32_t firstOffset, bool noEdgeRenormalise) {
    ConvolveRowMasked(inputRow, inputMaskRow, inputWidth, outputRow, outputMaskRow, outputWidth, xOffset, channels,
                      type, {weights, size, firstOffset}, noEdgeRenormalise);
}
QVK_PLAIN_FALLBACK void PlainColumnsMasked(const uint8_t* input, int32_t inputRowBytes, const uint8_t* inputMask,
                                           int32_t inputMaskRowBytes, int32_t inputHeight, uint8_t* output,
                                           int32_t outputRowBytes, uint8_t* outputMask, int32_t outputMaskRowBytes,
                                           int32_t outputHeight, int32_t yOffset, int32_t firstColumn,
                                           int32_t columnCount, int32_t channels, SampleType type, const float* weights,
                                           int32_t size, int32_t firstOffset, bool noEdgeRenormalise) {
    ConvolveColumnsMasked({input, inputRowBytes, inputHeight}, {inputMask, inputMaskRowBytes, inputHeight},
                          {output, outputRowBytes, outputHeight}, {outputMask, outputMaskRowBytes, outputHeight},
                          yOffset, firstColumn, columnCount, channels, type, {weights, size, firstOffset},
                          noEdgeRenormalise);
}
#undef QVK_PLAIN_FALLBACK

int64_t Clamped(int64_t value, int64_t low, int64_t high) {
    return value < low ? low : (value > high ? high : value);
}

int64_t Smaller(int64_t a, int64_t b) {
    return a < b ? a : b;
}

// The covered weight of taps `first` to `last`, added in tap order as the plain kernel adds them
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
    // Outputs whose taps are all covered need no clamp: the store clamps them (ClampFree).
    bool clampFree = false;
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

// Whether the finish of an output whose taps are all covered may leave the clamp to the store: this target's
// store of `kSixteen` samples clamps every value within 2^30 of 0 by itself (to the sample the clamp and
// truncation give), and every such output, v = sum / covered (or the sum) + 0.5, lies within 2^30 of 0.
// The sum of any taps is at most the largest sample times the weights' magnitudes in all, plus its
// roundings, which a margin of 1% and of 1 more than cover. Computed in double, once per call.
template <bool kSixteen>
bool ClampFree(const float* weights, int32_t size, const Finish& finish, float covered, float maximum) {
    if (!(kSixteen ? Vector::kStores16Clamp : Vector::kStores8Clamp)) return false;
    const auto magnitude = [](double x) { return x < 0 ? -x : x; };
    double weight = 0;
    for (int32_t i = 0; i < size; ++i)
        weight += magnitude(weights[i]);
    const double peak = maximum * weight * 1.01 / (finish.divide ? magnitude(covered) : 1.0) + 1.0;
    return peak < double{1 << 30};
}

// The finish of a plain pass of `size` weights, `covered` in all, over samples of `kSixteen`.
template <bool kSixteen>
Finish PlainFinish(const float* weights, int32_t size, float covered, bool noEdgeRenormalise) {
    const float maximum = kSixteen ? 65535.0f : 255.0f;
    Finish finish = MakeFinish(covered, noEdgeRenormalise, maximum, Signless(weights, size));
    finish.clampFree = ClampFree<kSixteen>(weights, size, finish, covered, maximum);
    return finish;
}

// With no negative weight, samples and products are at least 0, so v is at least 0.5 and only the top of the
// clamp can act; a target whose stores saturate (truncation, then unsigned saturation to the sample range,
// which takes every value from the maximum up, the out-of-range ones included, to the maximum) needs neither.
F Finished(F sum, const Finish& finish) {
    F v = Vector::Add(finish.divide ? Vector::Div(sum, finish.covered) : sum, finish.half);
    if (finish.clampFree) return v;
    if (!finish.signless) v = Vector::Max(v, finish.zero);
    return Vector::kStoresSaturate ? v : Vector::Min(v, finish.maximum);
}

// The same with the division and the clamps known at compile time, for loops that hoist the choice: the
// flags are then no loads and branches of every output (the stores of samples may alias the finish).
template <bool kDivide, bool kSignless, bool kClampFree = false>
F FinishedAs(F sum, F covered, F half, F zero, F maximum) {
    F v = Vector::Add(kDivide ? Vector::Div(sum, covered) : sum, half);
    if (kClampFree) return v;
    if (!kSignless) v = Vector::Max(v, zero);
    return Vector::kStoresSaturate ? v : Vector::Min(v, maximum);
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
