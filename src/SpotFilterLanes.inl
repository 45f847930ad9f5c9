// The body of every set of spot-filter lanes, written once over a vector type. Each SpotFilterLanes<Target>.cpp
// includes it inside its own unnamed namespace, after <cstring> and the intrinsics, once it has defined
// `Lanes`: so every function here is compiled for that target alone and cannot be merged with another
// target's copy at link time.
//
// `Lanes` gives, for its register type Reg of kCount doubles: Load and Store of doubles, Set (broadcast),
// Add, Sub, Mul, Div (each rounded once, as the scalar operation), AtLeastZero (max with 0, 0 for a NaN),
// AtMost (min, the limit for a tie), LoadSamples<Sample> (kCount samples as doubles), StoreTruncated<Sample>
// (toward zero to 32 bits, then the low bits, as static_cast keeps them) and StoreComplementTruncated.

// One lane of plain doubles: the tails of the vector loops, with the same arithmetic.
struct ScalarLane {
    using Reg = double;
    static constexpr int64_t kCount = 1;
    static Reg Load(const double* p) { return *p; }
    static void Store(double* p, Reg v) { *p = v; }
    static Reg Set(double v) { return v; }
    static Reg Add(Reg a, Reg b) { return a + b; }
    static Reg Sub(Reg a, Reg b) { return a - b; }
    static Reg Mul(Reg a, Reg b) { return a * b; }
    static Reg Div(Reg a, Reg b) { return a / b; }
    // As the vector max(v, 0) and min(v, limit): the second operand unless the first is strictly beyond it.
    static Reg AtLeastZero(Reg v) { return v > 0.0 ? v : 0.0; }
    static Reg AtMost(Reg v, Reg limit) { return v < limit ? v : limit; }
    template <typename Sample>
    static Reg LoadSamples(const uint8_t* p) {
        Sample sample;
        std::memcpy(&sample, p, sizeof sample);
        return static_cast<double>(sample);
    }
    template <typename Sample>
    static void StoreTruncated(uint8_t* p, Reg v) {
        const Sample sample = static_cast<Sample>(static_cast<int32_t>(v));
        std::memcpy(p, &sample, sizeof sample);
    }
    template <typename Sample>
    static void StoreComplementTruncated(uint8_t* p, Reg v, int32_t maximum) {
        const Sample sample = static_cast<Sample>(maximum - static_cast<int32_t>(v));
        std::memcpy(p, &sample, sizeof sample);
    }
};

template <class V, typename Sample>
void WidenRun(double* samples, double* doubled, const uint8_t* source, int64_t count) noexcept {
    constexpr int64_t kSampleBytes = sizeof(Sample);
    int64_t k = 0;
    for (; k + V::kCount <= count; k += V::kCount) {
        const typename V::Reg value = V::template LoadSamples<Sample>(source + k * kSampleBytes);
        V::Store(samples + k, value);
        V::Store(doubled + k, V::Add(value, value));
    }
    for (; k < count; ++k) {
        const double value = ScalarLane::LoadSamples<Sample>(source + k * kSampleBytes);
        samples[k] = value;
        doubled[k] = value + value;
    }
}

// The ring kernel's averages of kPair blocks of lanes, plus a quarter. Within each lane the taps are added
// in the scalar order, rows top to bottom and columns left to right, each product rounded before its
// addition; the blocks are independent and interleaved only so that the processor can overlap their chains
// of additions. The products are the scalar ones: a corner's (weight 1) is its sample, an edge's (weight 2)
// its doubled sample, and the centre's is (c / 2) x (2 v), the same real number as c x v and so rounded to
// the same double. The first product is what the scalar sum, starting at 0, holds after adding it (no
// sample or weight is negative).
template <class V, int kPair, typename Sample>
[[gnu::always_inline]] inline void AverageBlocks(uint8_t* output, const WidenedRow& above, const WidenedRow& here,
                                                 const WidenedRow& below, int64_t k, int64_t step,
                                                 typename V::Reg halfCentre, typename V::Reg weightSum) {
    using Reg = typename V::Reg;
    Reg sum[kPair];
    for (int b = 0; b < kPair; ++b)
        sum[b] = V::Load(above.samples + k + b * V::kCount - step);
    const auto add = [&](const double* row, int64_t offset) {
        for (int b = 0; b < kPair; ++b)
            sum[b] = V::Add(sum[b], V::Load(row + k + b * V::kCount + offset));
    };
    add(above.doubled, 0);
    add(above.samples, step);
    add(here.doubled, -step);
    for (int b = 0; b < kPair; ++b)
        sum[b] = V::Add(sum[b], V::Mul(V::Load(here.doubled + k + b * V::kCount), halfCentre));
    add(here.doubled, step);
    add(below.samples, -step);
    add(below.doubled, 0);
    add(below.samples, step);
    const Reg quarter = V::Set(0.25);
    for (int b = 0; b < kPair; ++b) {
        const Reg average = V::Add(V::Div(sum[b], weightSum), quarter);
        V::template StoreTruncated<Sample>(output + (k + b * V::kCount) * int64_t{sizeof(Sample)}, average);
    }
}

template <class V, typename Sample>
void AverageRun(uint8_t* output, const WidenedRow& aboveRow, const WidenedRow& hereRow, const WidenedRow& belowRow,
                int64_t count, int32_t step, const RingLaneWeights& weights) noexcept {
    // Copies, so that the stores to the output are not taken to change them.
    const WidenedRow above = aboveRow, here = hereRow, below = belowRow;
    constexpr int64_t kBlock = V::kCount;
    if (count < kBlock) {
        for (int64_t k = 0; k < count; ++k)
            AverageBlocks<ScalarLane, 1, Sample>(output, above, here, below, k, step, weights.halfCentre, weights.sum);
        return;
    }
    const typename V::Reg halfCentre = V::Set(weights.halfCentre);
    const typename V::Reg weightSum = V::Set(weights.sum);
    // A run that does not fill whole blocks ends with a block (or pair) that reaches back into lanes already
    // written: an output sample depends only on the widened rows, never on the output, so those lanes
    // receive the same values again.
    if (count < 2 * kBlock) {
        AverageBlocks<V, 1, Sample>(output, above, here, below, 0, step, halfCentre, weightSum);
        AverageBlocks<V, 1, Sample>(output, above, here, below, count - kBlock, step, halfCentre, weightSum);
        return;
    }
    int64_t k = 0;
    for (; k + 2 * kBlock <= count; k += 2 * kBlock)
        AverageBlocks<V, 2, Sample>(output, above, here, below, k, step, halfCentre, weightSum);
    if (k < count)
        AverageBlocks<V, 2, Sample>(output, above, here, below, count - 2 * kBlock, step, halfCentre, weightSum);
}

// Direct scaling: v x f, 0 when not above 0 (or not a number), the maximum when at or above it, else
// truncated. Through the complement: the same on maximum - v, and the result taken from the maximum.
template <class V, typename Sample>
void ScaleBlock(uint8_t* samples, typename V::Reg factor, int32_t maximum, bool complement) {
    const typename V::Reg limit = V::Set(static_cast<double>(maximum));
    const typename V::Reg value = V::template LoadSamples<Sample>(samples);
    if (complement) {
        // maximum - v is an exact small integer in double, as the scalar's unsigned difference converted.
        const typename V::Reg scaled = V::Mul(V::Sub(limit, value), factor);
        V::template StoreComplementTruncated<Sample>(samples, V::AtMost(V::AtLeastZero(scaled), limit), maximum);
    } else {
        const typename V::Reg scaled = V::Mul(value, factor);
        V::template StoreTruncated<Sample>(samples, V::AtMost(V::AtLeastZero(scaled), limit));
    }
}

template <class V, typename Sample>
void ScaleRun(uint8_t* samples, int64_t count, int32_t step, double factor, bool complement) noexcept {
    constexpr int32_t kMaximum = sizeof(Sample) == 1 ? 255 : 65535;
    constexpr int64_t kSampleBytes = sizeof(Sample);
    int64_t k = 0;
    // In place, so blocks must not overlap: the tail goes lane by lane.
    if (step == 1) {
        const typename V::Reg factors = V::Set(factor);
        for (; k + V::kCount <= count; k += V::kCount)
            ScaleBlock<V, Sample>(samples + k * kSampleBytes, factors, kMaximum, complement);
    }
    for (; k < count; ++k)
        ScaleBlock<ScalarLane, Sample>(samples + k * step * kSampleBytes, factor, kMaximum, complement);
}

constexpr SpotFilterLanes kLaneSet = {
    WidenRun<Lanes, uint8_t>,    WidenRun<Lanes, uint16_t>, AverageRun<Lanes, uint8_t>,
    AverageRun<Lanes, uint16_t>, ScaleRun<Lanes, uint8_t>,  ScaleRun<Lanes, uint16_t>,
};
