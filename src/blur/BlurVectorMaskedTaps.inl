// Part of the blur's vector body (BlurVector.inl): channel planes, the masked finish and the masked tap
// loop of both mask-weighted passes.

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
F FirstColour(typename Vector::Mask opaque, F product, F zero) {
    return kSignless ? product : Vector::Select(opaque, product, zero);
}

template <bool kSignless>
F AddColour(typename Vector::Mask opaque, F sum, F product) {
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
    const typename Vector::Mask reached =
        Vector::And(Vector::Greater(weighted, finish.zero), Vector::Greater(covered, finish.zero));
    // Where no pixel is written (a transparent stretch) every byte keeps what it has: nothing to store.
    if (Vector::None(reached)) return;
    const F m =
        clamped(Vector::Add(divide ? Vector::Div(weighted, covered) : weighted, finish.half), finish.maskMaximum);
    // A clamped mask truncates to 0 exactly when it is below 1, and so does one of at least 0.5.
    const typename Vector::Mask coloured = Vector::And(reached, Vector::GreaterOrEqual(m, finish.one));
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
            const typename Vector::Mask opaque = Vector::Greater(h, finish.zero);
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
                const typename Vector::Mask opaque = Vector::Greater(h, finish.zero);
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
        typename Vector::Mask opaque = Vector::Greater(h, finish.zero);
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
