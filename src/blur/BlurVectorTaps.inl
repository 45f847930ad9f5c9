// Part of the blur's vector body (BlurVector.inl): the tap loop of both plain passes, with the coverage of
// the taps near the ends of a row.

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
typename Vector::Mask Covers(int32_t i, F first, F last) {
    const F at = Vector::Set(static_cast<float>(i));
    return Vector::And(Vector::GreaterOrEqual(at, first), Vector::GreaterOrEqual(last, at));
}

// The finish of a group's outputs as the call's flags choose it at run time, or (HoistedFinish) with the
// flags fixed at compile time and the vectors held in the group's registers: a store of samples may alias
// a Finish in memory, so the runtime one reloads its flags and vectors at every output.
struct RuntimeFinish {
    const Finish& finish;
    F operator()(F sum) const { return Finished(sum, finish); }
};

template <bool kDivide, bool kSignless, bool kClampFree>
struct HoistedFinish {
    F covered, half, zero, maximum;
    explicit HoistedFinish(const Finish& finish)
        : covered(finish.covered), half(finish.half), zero(finish.zero), maximum(finish.maximum) {}
    F operator()(F sum) const { return FinishedAs<kDivide, kSignless, kClampFree>(sum, covered, half, zero, maximum); }
};

// `kVectors` whole interior vectors of outputs at once, one weight broadcast per tap for all of them.
template <bool kSixteen, int64_t kVectors, class Finisher>
void TapGroup(const float* in, int64_t step, const float* weights, int32_t size, Finisher finisher, uint8_t* out) {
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
        StoreSamples<kSixteen>(out + u * kLanes * kSampleBytes<kSixteen>, finisher(s[u]));
}

// TapGroup of `vectors` vectors, 1 <= vectors <= kUnroll.
template <bool kSixteen, class Finisher, int64_t kVectors = kUnroll>
void TapGroupOf(int64_t vectors, const float* in, int64_t step, const float* weights, int32_t size,
                const Finisher& finisher, uint8_t* out) {
    if constexpr (kVectors == 1) {
        TapGroup<kSixteen, 1>(in, step, weights, size, finisher, out);
    } else if (vectors == kVectors) {
        TapGroup<kSixteen, kVectors>(in, step, weights, size, finisher, out);
    } else {
        TapGroupOf<kSixteen, Finisher, kVectors - 1>(vectors, in, step, weights, size, finisher, out);
    }
}

// The tap loop of both passes: output j (0 <= j < count) has its taps at in[j + k * step], k = 0..size-1.
// Reads up to kLanes - 1 floats past the last output's taps when count is no multiple of kLanes; those lanes
// are never stored. The sum starts from the first product, since 0 + p * w is p * w (and a zero's sign never
// reaches a stored sample: it is added to 0.5). Without `edges` every tap is covered; with them, vectors
// outside the interior add each lane's covered weight tap by tap, as the plain kernel does.
// Always inlined into TapSamples, the finisher passed by value. Measured on AVX2: 8-bit blurs of 17 and 41 taps
// 5-8% faster than an out-of-line copy that takes the finisher by reference, 16-bit ones the same.
template <bool kSixteen, class Finisher>
[[gnu::always_inline]] inline void TapSamplesWith(const float* in, int64_t count, int64_t step, const float* weights,
                                                  int32_t size, const Finish& finish, Finisher finisher, uint8_t* out,
                                                  const RowEdges* edges) {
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
            result = finisher(s);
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
            TapGroup<kSixteen, kUnroll>(in + j, step, weights, size, finisher, out + j * kBytes);
        }
    }
    // The whole vectors left over go as one group too: a short group waits on the latency of its adds.
    const int64_t left = (count - j) / kLanes;
    if (left > 1 && (edges == nullptr || edges->Interior(j, left * kLanes))) {
        TapGroupOf<kSixteen>(left, in + j, step, weights, size, finisher, out + j * kBytes);
        j += left * kLanes;
    }
    for (; j < count; j += kLanes)
        one(j);
}

// The finishes every request's kernels take (no negative weight) go hoisted; any other, as the flags say.
template <bool kSixteen>
void TapSamples(const float* in, int64_t count, int64_t step, const float* weights, int32_t size, const Finish& finish,
                uint8_t* out, const RowEdges* edges) {
    const auto with = [&](const auto& finisher) {
        TapSamplesWith<kSixteen>(in, count, step, weights, size, finish, finisher, out, edges);
    };
    if (finish.clampFree) {
        finish.divide ? with(HoistedFinish<true, true, true>(finish)) : with(HoistedFinish<false, true, true>(finish));
    } else if (finish.signless) {
        finish.divide ? with(HoistedFinish<true, true, false>(finish))
                      : with(HoistedFinish<false, true, false>(finish));
    } else {
        with(RuntimeFinish{finish});
    }
}

// `rows` rows of TapSamples without edges, a step of the input between rows and `outRowBytes` between their outputs,
// with the finish chosen once for all of them. The choice is spelled out again, not shared with TapSamples
// through a helper: measured on AVX2, the shared form moved GCC's inlining and made 16-bit pass 2 5% slower.
template <bool kSixteen>
void TapRows(const float* in, int64_t count, int64_t step, const float* weights, int32_t size, const Finish& finish,
             uint8_t* out, int64_t rows, int64_t outRowBytes) {
    const auto with = [&](const auto& finisher) {
        for (int64_t r = 0; r < rows; ++r)
            TapSamplesWith<kSixteen>(in + r * step, count, step, weights, size, finish, finisher, out + r * outRowBytes,
                                     nullptr);
    };
    if (finish.clampFree) {
        finish.divide ? with(HoistedFinish<true, true, true>(finish)) : with(HoistedFinish<false, true, true>(finish));
    } else if (finish.signless) {
        finish.divide ? with(HoistedFinish<true, true, false>(finish))
                      : with(HoistedFinish<false, true, false>(finish));
    } else {
        with(RuntimeFinish{finish});
    }
}
