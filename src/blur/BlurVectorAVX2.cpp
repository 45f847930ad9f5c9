// The blur's vector kernels for AVX2: eight lanes. Everything after the target switch is compiled for AVX2
// (without FMA) and runs only where the CPU has it.
#include <cstdint>
#include <cstring>

#include "blur/BlurVector.h"
#include "simd/TargetSwitch.h"

#if defined(__x86_64__)
#include <immintrin.h>

QVK_BEGIN_TARGET_AVX2

namespace qvk {
namespace {

struct Vector {
    using F = __m256;
    static constexpr int kUnroll = 12;
    // Sums of the pass-2 ring that the registers hold, with the row, a product and the finish.
    static constexpr int kRingTaps = 9;
    // Pass 1 goes row by row: no byte transposes here.
    static constexpr bool kTransposesRows = false;
    static constexpr int kMaskedUnroll = 2;
    static constexpr int kLanes = 8;

    static F Zero() { return _mm256_setzero_ps(); }
    static F Set(float x) { return _mm256_set1_ps(x); }
    static F Load(const float* at) { return _mm256_loadu_ps(at); }
    static void Store(float* at, F v) { _mm256_storeu_ps(at, v); }
    static F Add(F a, F b) { return _mm256_add_ps(a, b); }
    static F Mul(F a, F b) { return _mm256_mul_ps(a, b); }
    static F Div(F a, F b) { return _mm256_div_ps(a, b); }
    static F Max(F a, F b) { return _mm256_max_ps(a, b); }
    static F Min(F a, F b) { return _mm256_min_ps(a, b); }

    // Lane conditions: all bits set or clear.
    using M = __m256;
    static M Greater(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_GT_OQ); }
    static M GreaterOrEqual(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_GE_OQ); }
    static M And(M a, M b) { return _mm256_and_ps(a, b); }
    static bool All(M m) { return _mm256_movemask_ps(m) == 0xFF; }
    static bool None(M m) { return _mm256_movemask_ps(m) == 0; }
    static F Select(M where, F yes, F no) { return _mm256_blendv_ps(no, yes, where); }
    // sum + x where the condition holds; elsewhere sum + 0, which is sum for every sum but -0 (never one here).
    static F AddWhere(M where, F sum, F x) { return _mm256_add_ps(sum, _mm256_and_ps(where, x)); }

    // Channel planes from interleaved samples and back: each source vector is permuted into place and the
    // results are blended, kChannels vectors of kLanes pixels either way. Moving floats changes none.
    static constexpr bool kPermutes = true;
    template <int kChannels>
    static void Deinterleave(const F* samples, F* planes) {
        for (int c = 0; c < kChannels; ++c)
            planes[c] = Picked<kChannels>(samples, kRoutes<kChannels>.planes[c]);
    }
    template <int kChannels>
    static void Interleave(const F* planes, F* samples) {
        for (int v = 0; v < kChannels; ++v)
            samples[v] = Picked<kChannels>(planes, kRoutes<kChannels>.samples[v]);
    }

    // For each source: where its elements go, and which lanes take them (all bits set).
    struct Route {
        int32_t element[4][kLanes] = {};
        int32_t taken[4][kLanes] = {};
        constexpr void Take(int lane, int source, int element_) {
            element[source][lane] = element_;
            taken[source][lane] = -1;
        }
    };
    template <int kChannels>
    static constexpr ChannelRoutes<kLanes, kChannels, Route> kRoutes{};

    // Three or four channels of 8-bit samples go between pixels and planes as bytes: byte shuffles and packs
    // take fewer moves than permuting floats. Each moves exactly kChannels x kLanes bytes.
    template <int kChannels>
    static constexpr bool kBytePlanes = kChannels == 3 || kChannels == 4;
    static __m128i Bytes(const int8_t (&order)[16]) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(order)); }
    template <int kChannels>
    static void BytesToPlanes(const uint8_t* at, F* planes) {
        __m128i plane[kChannels];
        if constexpr (kChannels == 3) {
            // Sample c of pixel i is byte 3 i + c: bytes 0..15 hold pixels 0 to 4 and the first sample of
            // pixel 5, bytes 16..23 the rest.
            const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
            const __m128i high = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at + 16));
            static constexpr int8_t kLow[3][16] = {{0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
                                                   {1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
                                                   {2, 5, 8, 11, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}};
            static constexpr int8_t kHigh[3][16] = {{-1, -1, -1, -1, -1, -1, 2, 5, -1, -1, -1, -1, -1, -1, -1, -1},
                                                    {-1, -1, -1, -1, -1, 0, 3, 6, -1, -1, -1, -1, -1, -1, -1, -1},
                                                    {-1, -1, -1, -1, -1, 1, 4, 7, -1, -1, -1, -1, -1, -1, -1, -1}};
            for (int c = 0; c < 3; ++c)
                plane[c] = _mm_or_si128(_mm_shuffle_epi8(low, Bytes(kLow[c])), _mm_shuffle_epi8(high, Bytes(kHigh[c])));
        } else {
            // Within each half (four pixels) the samples are sorted by channel, then the halves' runs of one
            // channel are put side by side.
            static constexpr int8_t kSort[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
            const __m256i pixels = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
            const __m256i sorted = _mm256_shuffle_epi8(pixels, _mm256_broadcastsi128_si256(Bytes(kSort)));
            const __m256i runs = _mm256_permutevar8x32_epi32(sorted, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
            const __m128i first = _mm256_castsi256_si128(runs), second = _mm256_extracti128_si256(runs, 1);
            plane[0] = first;
            plane[1] = _mm_srli_si128(first, 8);
            plane[2] = second;
            plane[3] = _mm_srli_si128(second, 8);
        }
        for (int c = 0; c < kChannels; ++c)
            planes[c] = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(plane[c]));
    }
    // Planes already clamped to 0..255 back into pixels. The saturating packs pass such values unchanged.
    template <int kChannels>
    static void PlanesToBytes(const F* planes, uint8_t* at) {
        __m256i sample[4];
        for (int c = 0; c < kChannels; ++c)
            sample[c] = _mm256_cvttps_epi32(planes[c]);
        if constexpr (kChannels == 3) sample[3] = sample[2];
        // Each half now holds four pixels' samples, channel after channel: c0 x4, c1 x4, c2 x4, c3 (or c2) x4.
        const __m256i bytes =
            _mm256_packus_epi16(_mm256_packus_epi32(sample[0], sample[1]), _mm256_packus_epi32(sample[2], sample[3]));
        if constexpr (kChannels == 3) {
            static constexpr int8_t kPixels[16] = {0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11, -1, -1, -1, -1};
            const __m256i pixels = _mm256_shuffle_epi8(bytes, _mm256_broadcastsi128_si256(Bytes(kPixels)));
            // Twelve bytes from each half, side by side.
            const __m256i packed = _mm256_permutevar8x32_epi32(pixels, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(at), _mm256_castsi256_si128(packed));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(at + 16), _mm256_extracti128_si256(packed, 1));
        } else {
            static constexpr int8_t kPixels[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
            const __m256i pixels = _mm256_shuffle_epi8(bytes, _mm256_broadcastsi128_si256(Bytes(kPixels)));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), pixels);
        }
    }

    static __m256i Indices(const int32_t* at) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)); }
    template <int kChannels>
    static F Picked(const F* sources, const Route& route) {
        F picked = _mm256_permutevar8x32_ps(sources[0], Indices(route.element[0]));
        for (int s = 1; s < kChannels; ++s)
            picked = _mm256_blendv_ps(picked, _mm256_permutevar8x32_ps(sources[s], Indices(route.element[s])),
                                      _mm256_castsi256_ps(Indices(route.taken[s])));
        return picked;
    }

    static F Load8(const uint8_t* at) {
        return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(at))));
    }
    static F Load16(const uint8_t* at) {
        return _mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at))));
    }
    // Stores take values already clamped to the sample range.
    static constexpr bool kStoresSaturate = false;
    // Values in the sample range: the saturating packs pass them unchanged.
    static __m128i Words(F v) {
        const __m256i i = _mm256_cvttps_epi32(v);
        return _mm_packus_epi32(_mm256_castsi256_si128(i), _mm256_extracti128_si256(i, 1));
    }
    static void Store8(uint8_t* at, F v) {
        const __m128i w = Words(v);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(at), _mm_packus_epi16(w, w));
    }
    static void Store16(uint8_t* at, F v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(at), Words(v)); }
};

}  // namespace
}  // namespace qvk

#include "blur/BlurVector.inl"

namespace qvk {
const BlurKernels kAVX2BlurKernels = kVectorBlurKernels;
}  // namespace qvk

QVK_END_TARGET_AVX2

#endif
