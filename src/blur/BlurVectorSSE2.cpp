// The blur's vector kernels for the x86-64 baseline, SSE2: four lanes.
#include <cstdint>
#include <cstring>

#include "blur/BlurVector.h"

#if defined(__x86_64__)
#include <emmintrin.h>

namespace qvk {
namespace {

struct Vector {
    using F = __m128;
    static constexpr int kUnroll = 4;
    // Sums of the pass-2 ring that the registers hold, with the row, a product and the finish.
    static constexpr int kRingTaps = 9;
    // Pass 1 goes row by row: no byte transposes here.
    static constexpr bool kTransposesRows = false;
    static constexpr int kMaskedUnroll = 1;
    static constexpr int kLanes = 4;

    static F Zero() { return _mm_setzero_ps(); }
    static F Set(float x) { return _mm_set1_ps(x); }
    static F Load(const float* at) { return _mm_loadu_ps(at); }
    static void Store(float* at, F v) { _mm_storeu_ps(at, v); }
    static F Add(F a, F b) { return _mm_add_ps(a, b); }
    static F Mul(F a, F b) { return _mm_mul_ps(a, b); }
    static F Div(F a, F b) { return _mm_div_ps(a, b); }
    static F Max(F a, F b) { return _mm_max_ps(a, b); }
    static F Min(F a, F b) { return _mm_min_ps(a, b); }

    // Lane conditions: all bits set or clear.
    using M = __m128;
    static M Greater(F a, F b) { return _mm_cmpgt_ps(a, b); }
    static M GreaterOrEqual(F a, F b) { return _mm_cmpge_ps(a, b); }
    static M And(M a, M b) { return _mm_and_ps(a, b); }
    static bool All(M m) { return _mm_movemask_ps(m) == 0xF; }
    static bool None(M m) { return _mm_movemask_ps(m) == 0; }
    static F Select(M where, F yes, F no) { return _mm_or_ps(_mm_and_ps(where, yes), _mm_andnot_ps(where, no)); }
    // sum + x where the condition holds; elsewhere sum + 0, which is sum for every sum but -0 (never one here).
    static F AddWhere(M where, F sum, F x) { return _mm_add_ps(sum, _mm_and_ps(where, x)); }

    // Channel planes move through memory (the body's generic way).
    static constexpr bool kPermutes = false;
    // Pixels and planes of 8-bit samples go through float vectors, as for 16 bits.
    template <int kChannels>
    static constexpr bool kBytePlanes = false;

    static F Load8(const uint8_t* at) {
        int32_t bytes;
        std::memcpy(&bytes, at, sizeof bytes);
        const __m128i zero = _mm_setzero_si128();
        const __m128i words = _mm_unpacklo_epi8(_mm_cvtsi32_si128(bytes), zero);
        return _mm_cvtepi32_ps(_mm_unpacklo_epi16(words, zero));
    }
    static F Load16(const uint8_t* at) {
        const __m128i words = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at));
        return _mm_cvtepi32_ps(_mm_unpacklo_epi16(words, _mm_setzero_si128()));
    }
    // Stores take values already clamped to the sample range.
    static constexpr bool kStoresSaturate = false;
    // Values in 0..255: the signed and unsigned saturating packs pass them unchanged.
    static void Store8(uint8_t* at, F v) {
        __m128i i = _mm_cvttps_epi32(v);
        i = _mm_packs_epi32(i, i);
        i = _mm_packus_epi16(i, i);
        const int32_t bytes = _mm_cvtsi128_si32(i);
        std::memcpy(at, &bytes, sizeof bytes);
    }
    // Values in 0..65535: SSE2 packs only to signed words, so shift the range down by 32768, pack without
    // saturating anything, and flip the top bit back.
    static void Store16(uint8_t* at, F v) {
        __m128i i = _mm_sub_epi32(_mm_cvttps_epi32(v), _mm_set1_epi32(32768));
        i = _mm_xor_si128(_mm_packs_epi32(i, i), _mm_set1_epi16(static_cast<int16_t>(0x8000)));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(at), i);
    }
};

}  // namespace
}  // namespace qvk

#include "blur/BlurVector.inl"

namespace qvk {
const BlurKernels kSSE2BlurKernels = kVectorBlurKernels;
}  // namespace qvk

#endif
