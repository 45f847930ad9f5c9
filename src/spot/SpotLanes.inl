// The body of every set of spot-filter lanes, written once over a vector type. Each SpotLanes<Target>.cpp
// includes it inside its own unnamed namespace, after <cstring> and the intrinsics, once it has defined
// `Lanes`: so every function here is compiled for that target alone and cannot be merged with another
// target's copy at link time.
//
// `Lanes` is the target's DoubleLanes (simd/Lanes*.h): for its register type Reg of kLanes doubles, Load and
// Store of doubles, Set (broadcast), Zero, Add, Sub, Mul, Div (each rounded once, as the scalar operation),
// Max and Min (the second operand for a NaN and for a tie), SelectBelow (lanes below n from one register,
// the rest from another), LoadSamples<Sample> (kLanes samples as doubles), StoreTruncated<Sample> (toward
// zero to 32 bits, then the low bits, as static_cast keeps them) and StoreComplementTruncated. The spot
// filter adds kMultipliesByReciprocal: where true, the lanes also offer MulAdd (a x b + c rounded once) and
// NearInteger<n> (nonzero when a lane of n registers lies within 2^-30 of an integer or is not a number),
// with which the averages multiply by their weight sum's reciprocal and divide only where that could
// truncate otherwise, and StoreWholeParts<Sample, n> (the integer parts of n registers of values in
// [0, 2^31), stored as StoreTruncated stores them).

// One lane of plain doubles: the tails of the vector loops, with the same arithmetic.
struct ScalarLane {
    using Reg = double;
    static constexpr int64_t kLanes = 1;
    static constexpr bool kMultipliesByReciprocal = false;
    static Reg Load(const double* p) { return *p; }
    static void Store(double* p, Reg v) { *p = v; }
    static Reg Set(double v) { return v; }
    static Reg Add(Reg a, Reg b) { return a + b; }
    static Reg Sub(Reg a, Reg b) { return a - b; }
    static Reg Mul(Reg a, Reg b) { return a * b; }
    static Reg Div(Reg a, Reg b) { return a / b; }
    static Reg Zero() { return 0.0; }
    // As the vector max and min: the second operand unless the first is strictly beyond it.
    static Reg Max(Reg a, Reg b) { return a > b ? a : b; }
    static Reg Min(Reg a, Reg b) { return a < b ? a : b; }
    static Reg SelectBelow(int64_t n, Reg low, Reg high) { return n > 0 ? low : high; }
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

// Samples k..k + kLanes - 1 of `source` as doubles, and doubled: doubling is exact.
template <class V, typename Sample>
[[gnu::always_inline]] inline void WidenBlock(double* samples, double* doubled, const uint8_t* source, int64_t k) {
    const typename V::Reg value = V::template LoadSamples<Sample>(source + k * int64_t{sizeof(Sample)});
    V::Store(samples + k, value);
    V::Store(doubled + k, V::Add(value, value));
}

template <class V, typename Sample>
void WidenRun(double* samples, double* doubled, const uint8_t* source, int64_t count) noexcept {
    int64_t k = 0;
    for (; k + V::kLanes <= count; k += V::kLanes)
        WidenBlock<V, Sample>(samples, doubled, source, k);
    for (; k < count; ++k)
        WidenBlock<ScalarLane, Sample>(samples, doubled, source, k);
}

// A ring's weights in every lane of a register, or lane by lane the weights of several rings.
template <class V>
struct LaneWeightRegs {
    typename V::Reg halfCentre, sum, reciprocal;

    explicit LaneWeightRegs(const RingLaneWeights& weights)
        : halfCentre(V::Set(weights.halfCentre)), sum(V::Set(weights.sum)), reciprocal(V::Set(weights.reciprocal)) {}
    // Lanes n and up take `weights`.
    void BlendFrom(int64_t n, const RingLaneWeights& weights) {
        halfCentre = V::SelectBelow(n, halfCentre, V::Set(weights.halfCentre));
        sum = V::SelectBelow(n, sum, V::Set(weights.sum));
        reciprocal = V::SelectBelow(n, reciprocal, V::Set(weights.reciprocal));
    }
};

// The weights of lanes k..k + kLanes - 1, lane by lane the weights of the stretch it lies in. `stretch`
// is a stretch at or before the one holding lane k, and is moved on to that one.
template <class V>
[[gnu::always_inline]] inline LaneWeightRegs<V> LaneWeights(const LaneStretch* stretches, int64_t k, int64_t& stretch) {
    while (stretches[stretch].end <= k)
        ++stretch;
    LaneWeightRegs<V> weights(stretches[stretch].weights);
    // Where a stretch ends within the block, the lanes from its end on take the next stretch's weights.
    for (int64_t next = stretch; stretches[next].end < k + V::kLanes; ++next)
        weights.BlendFrom(stretches[next].end - k, stretches[next + 1].weights);
    return weights;
}

// Each lane's sum divided by its weight sum, plus a quarter: what the scalar code truncates.
//
// Where the lanes offer it, the quotient and the quarter are first estimated as v = S x R + 1/4, rounded
// once (a fused multiply-add), with R = RN(1/W) the rounded reciprocal of the weight sum W. An average is
// at most the largest sample, below 2^16, and R is within a relative 2^-53 of 1/W, as is RN(S/W) of S/W:
// so S x R and RN(S/W) differ by at most 2^-36, and v and the scalar RN(RN(S/W) + 1/4), each rounded by
// at most 2^-37, by at most 2^-35. An estimate at least 2^-30 from every integer therefore truncates
// to the same integer as the scalar value. A block with any lane closer (or a reciprocal of NaN) divides
// instead, in the scalar operations.
template <class V, int kPair>
[[gnu::always_inline]] inline void Averages(typename V::Reg* average, const typename V::Reg* sum,
                                            const LaneWeightRegs<V>* weights) {
    const typename V::Reg quarter = V::Set(0.25);
    if constexpr (V::kMultipliesByReciprocal) {
        for (int b = 0; b < kPair; ++b)
            average[b] = V::MulAdd(sum[b], weights[b].reciprocal, quarter);
        if (__builtin_expect(!V::template NearInteger<kPair>(average), 1)) return;
    }
    for (int b = 0; b < kPair; ++b)
        average[b] = V::Add(V::Div(sum[b], weights[b].sum), quarter);
}

// The ring kernel's averages of kPair blocks of lanes, plus a quarter, truncated. Within each lane the taps
// are added in the scalar order, rows top to bottom and columns left to right, each product rounded before
// its addition; the blocks are independent and interleaved only so that the processor can overlap their
// chains of additions. The products are the scalar ones: a corner's (weight 1) is its sample, an edge's
// (weight 2) its doubled sample, and the centre's is (c / 2) x (2 v), the same real number as c x v and so
// rounded to the same double. The first product is what the scalar sum, starting at 0, holds after adding
// it (no sample or weight is negative). With kWiden the same lanes of `ahead` are widened between the
// additions and the quotients, work that the quotients' latency leaves room for.
template <class V, int kPair, typename Sample, bool kWiden>
[[gnu::always_inline]] inline void AverageBlocks(uint8_t* output, const WidenedRow& above, const WidenedRow& here,
                                                 const WidenedRow& below, int64_t k, int64_t step,
                                                 const LaneWeightRegs<V>* weights, const WidenAhead& ahead) {
    using Reg = typename V::Reg;
    Reg sum[kPair];
    for (int b = 0; b < kPair; ++b)
        sum[b] = V::Load(above.samples + k + b * V::kLanes - step);
    const auto add = [&](const double* row, int64_t offset) {
        for (int b = 0; b < kPair; ++b)
            sum[b] = V::Add(sum[b], V::Load(row + k + b * V::kLanes + offset));
    };
    add(above.doubled, 0);
    add(above.samples, step);
    add(here.doubled, -step);
    for (int b = 0; b < kPair; ++b)
        sum[b] = V::Add(sum[b], V::Mul(V::Load(here.doubled + k + b * V::kLanes), weights[b].halfCentre));
    add(here.doubled, step);
    add(below.samples, -step);
    add(below.doubled, 0);
    add(below.samples, step);
    if (kWiden) {
        for (int b = 0; b < kPair; ++b)
            WidenBlock<V, Sample>(ahead.samples, ahead.doubled, ahead.source, k + b * V::kLanes);
    }
    Reg average[kPair];
    Averages<V, kPair>(average, sum, weights);
    // No sample or weight is negative, and an average is at most the largest sample.
    if constexpr (V::kMultipliesByReciprocal) {
        V::template StoreWholeParts<Sample, kPair>(output + k * int64_t{sizeof(Sample)}, average);
    } else {
        for (int b = 0; b < kPair; ++b)
            V::template StoreTruncated<Sample>(output + (k + b * V::kLanes) * int64_t{sizeof(Sample)}, average[b]);
    }
}

// One block at k whose lanes may lie in several stretches.
template <class V, typename Sample, bool kWiden>
[[gnu::always_inline]] inline void AverageMixedBlock(uint8_t* output, const WidenedRow& above, const WidenedRow& here,
                                                     const WidenedRow& below, int64_t k, int64_t step,
                                                     const LaneStretch* stretches, int64_t& stretch,
                                                     const WidenAhead& ahead) {
    const LaneWeightRegs<V> weights = LaneWeights<V>(stretches, k, stretch);
    AverageBlocks<V, 1, Sample, kWiden>(output, above, here, below, k, step, &weights, ahead);
}

// The rows come by value, so that the stores are not taken to change them.
template <class V, typename Sample, bool kWiden>
void AverageLanes(uint8_t* output, const WidenedRow above, const WidenedRow here, const WidenedRow below, int64_t count,
                  int64_t step, const LaneStretch* stretches, const WidenAhead ahead) {
    constexpr int64_t kBlock = V::kLanes;
    int64_t stretch = 0;
    if (count < kBlock) {
        for (int64_t k = 0; k < count; ++k)
            AverageMixedBlock<ScalarLane, Sample, kWiden>(output, above, here, below, k, step, stretches, stretch,
                                                          ahead);
        return;
    }
    int64_t k = 0;
    while (k + 2 * kBlock <= count) {
        while (stretches[stretch].end <= k)
            ++stretch;
        const int64_t end = stretches[stretch].end;
        if (k + 2 * kBlock <= end) {
            // Pairs of blocks within one stretch, with its weights in every lane.
            const LaneWeightRegs<V> weights[2] = {LaneWeightRegs<V>(stretches[stretch].weights),
                                                  LaneWeightRegs<V>(stretches[stretch].weights)};
            do {
                AverageBlocks<V, 2, Sample, kWiden>(output, above, here, below, k, step, weights, ahead);
                k += 2 * kBlock;
            } while (k + 2 * kBlock <= end);
            continue;
        }
        // A pair that runs into a later stretch: each lane takes its own stretch's weights. Kept a pair, so
        // that the processor still overlaps two chains of additions.
        int64_t secondStretch = stretch;
        const LaneWeightRegs<V> weights[2] = {LaneWeights<V>(stretches, k, stretch),
                                              LaneWeights<V>(stretches, k + kBlock, secondStretch)};
        AverageBlocks<V, 2, Sample, kWiden>(output, above, here, below, k, step, weights, ahead);
        k += 2 * kBlock;
    }
    if (k + kBlock <= count) {
        AverageMixedBlock<V, Sample, kWiden>(output, above, here, below, k, step, stretches, stretch, ahead);
        k += kBlock;
    }
    // A run that does not fill whole blocks ends with a block that reaches back into lanes already done: an
    // output sample depends only on the widened rows, never on the output, and a widened sample only on its
    // input sample, so those lanes receive the same values again. That block starts at or after the last
    // whole block, so its stretch lies at or after `stretch`.
    if (k < count)
        AverageMixedBlock<V, Sample, kWiden>(output, above, here, below, count - kBlock, step, stretches, stretch,
                                             ahead);
}

template <class V, typename Sample>
void AverageRun(uint8_t* output, const WidenedRow& above, const WidenedRow& here, const WidenedRow& below,
                int64_t count, int32_t step, const LaneStretch* stretches, const WidenAhead& ahead) noexcept {
    if (ahead.source != nullptr) {
        AverageLanes<V, Sample, true>(output, above, here, below, count, step, stretches, ahead);
    } else {
        AverageLanes<V, Sample, false>(output, above, here, below, count, step, stretches, ahead);
    }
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
        V::template StoreComplementTruncated<Sample>(samples, V::Min(V::Max(scaled, V::Zero()), limit), maximum);
    } else {
        const typename V::Reg scaled = V::Mul(value, factor);
        V::template StoreTruncated<Sample>(samples, V::Min(V::Max(scaled, V::Zero()), limit));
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
        for (; k + V::kLanes <= count; k += V::kLanes)
            ScaleBlock<V, Sample>(samples + k * kSampleBytes, factors, kMaximum, complement);
    }
    for (; k < count; ++k)
        ScaleBlock<ScalarLane, Sample>(samples + k * step * kSampleBytes, factor, kMaximum, complement);
}

constexpr SpotLanes kLaneSet = {
    WidenRun<Lanes, uint8_t>,    WidenRun<Lanes, uint16_t>, AverageRun<Lanes, uint8_t>,
    AverageRun<Lanes, uint16_t>, ScaleRun<Lanes, uint8_t>,  ScaleRun<Lanes, uint16_t>,
};
