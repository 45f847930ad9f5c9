// The blur's vector kernels for AVX2: eight lanes. Everything after the target switch is compiled for AVX2
// (without FMA) and runs only where the CPU has it.
#include <cstdint>
#include <cstring>

#include "SeparableConvolutionKernels.h"

#if defined(__x86_64__)
#include <immintrin.h>

// Only what follows is built for the wider set: the headers above stay baseline, so no inline function they
// define can be emitted here in a form that baseline code would then share.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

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

#include "SeparableConvolutionVector.h"

namespace qvk {
const BlurKernels kAVX2BlurKernels = kVectorBlurKernels;
}  // namespace qvk

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif
