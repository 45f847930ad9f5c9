// The spot-filter lanes for the x86-64 baseline: two doubles a register.
#include "spot/SpotLanes.h"

#if defined(__x86_64__)

#include <emmintrin.h>

#include <cstring>

namespace qvk {

namespace {

struct Lanes {
    using Reg = __m128d;
    static constexpr int64_t kCount = 2;
    static constexpr bool kMultipliesByReciprocal = false;
    static Reg Load(const double* p) { return _mm_loadu_pd(p); }
    static void Store(double* p, Reg v) { _mm_storeu_pd(p, v); }
    static Reg Set(double v) { return _mm_set1_pd(v); }
    static Reg Add(Reg a, Reg b) { return _mm_add_pd(a, b); }
    static Reg Sub(Reg a, Reg b) { return _mm_sub_pd(a, b); }
    static Reg Mul(Reg a, Reg b) { return _mm_mul_pd(a, b); }
    static Reg Div(Reg a, Reg b) { return _mm_div_pd(a, b); }
    // maxpd and minpd answer their second operand for a NaN and for a tie.
    static Reg AtLeastZero(Reg v) { return _mm_max_pd(v, _mm_setzero_pd()); }
    static Reg AtMost(Reg v, Reg limit) { return _mm_min_pd(v, limit); }
    // Two lanes: a split lies after the first.
    static Reg Blend(Reg low, Reg high, int64_t) { return _mm_move_sd(high, low); }

    template <typename Sample>
    static Reg LoadSamples(const uint8_t* p) {
        const __m128i zero = _mm_setzero_si128();
        if constexpr (sizeof(Sample) == 1) {
            uint16_t bytes;
            std::memcpy(&bytes, p, sizeof bytes);
            const __m128i words = _mm_unpacklo_epi8(_mm_cvtsi32_si128(bytes), zero);
            return _mm_cvtepi32_pd(_mm_unpacklo_epi16(words, zero));
        } else {
            uint32_t words;
            std::memcpy(&words, p, sizeof words);
            return _mm_cvtepi32_pd(_mm_unpacklo_epi16(_mm_cvtsi32_si128(static_cast<int32_t>(words)), zero));
        }
    }
    template <typename Sample>
    static void StoreTruncated(uint8_t* p, Reg v) {
        StoreLowBits<Sample>(p, _mm_cvttpd_epi32(v));
    }
    template <typename Sample>
    static void StoreComplementTruncated(uint8_t* p, Reg v, int32_t maximum) {
        StoreLowBits<Sample>(p, _mm_sub_epi32(_mm_set1_epi32(maximum), _mm_cvttpd_epi32(v)));
    }
    // The low 8 or 16 bits of the two 32-bit integers: reduced to them first, so the saturating packs keep
    // them unchanged.
    template <typename Sample>
    static void StoreLowBits(uint8_t* p, __m128i values) {
        if constexpr (sizeof(Sample) == 1) {
            const __m128i low = _mm_and_si128(values, _mm_set1_epi32(0xFF));
            const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(low, low), _mm_setzero_si128());
            const uint16_t bytes = static_cast<uint16_t>(_mm_cvtsi128_si32(packed));
            std::memcpy(p, &bytes, sizeof bytes);
        } else {
            const __m128i low = _mm_srai_epi32(_mm_slli_epi32(values, 16), 16);
            const uint32_t words = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packs_epi32(low, low)));
            std::memcpy(p, &words, sizeof words);
        }
    }
};

#include "spot/SpotLanes.inl"

}  // namespace

const SpotLanes& SpotLanesSSE2() noexcept {
    return kLaneSet;
}

}  // namespace qvk

#endif
