// The spot-filter lanes for AVX-512 (F, BW, DQ, VL): eight doubles a register. Everything in the target
// region is compiled for that set alone (no contraction), so that the compiler fuses no product into an
// addition: every product of the scalar arithmetic is rounded before it is added. The one fused operation, MulAdd, is
// asked for by name, for an estimate whose error is bounded (SpotLanes.inl, Averages).
#include "spot/SpotLanes.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include <cstring>

#include "simd/TargetSwitch.h"

QVK_BEGIN_TARGET_AVX512

namespace qvk {

namespace {

struct Lanes {
    using Reg = __m512d;
    static constexpr int64_t kCount = 8;
    // A division of eight lanes keeps the divider busy about 16 cycles, as long as the rest of a block takes.
    static constexpr bool kMultipliesByReciprocal = true;
    static Reg Load(const double* p) { return _mm512_loadu_pd(p); }
    static void Store(double* p, Reg v) { _mm512_storeu_pd(p, v); }
    static Reg Set(double v) { return _mm512_set1_pd(v); }
    static Reg Add(Reg a, Reg b) { return _mm512_add_pd(a, b); }
    static Reg Sub(Reg a, Reg b) { return _mm512_sub_pd(a, b); }
    static Reg Mul(Reg a, Reg b) { return _mm512_mul_pd(a, b); }
    static Reg Div(Reg a, Reg b) { return _mm512_div_pd(a, b); }
    static Reg MulAdd(Reg a, Reg b, Reg c) { return _mm512_fmadd_pd(a, b, c); }
    // vmaxpd and vminpd answer their second operand for a NaN and for a tie.
    static Reg AtLeastZero(Reg v) { return _mm512_max_pd(v, _mm512_setzero_pd()); }
    static Reg AtMost(Reg v, Reg limit) { return _mm512_min_pd(v, limit); }
    // v - RN(v) is exact. Of two registers the smaller distance is tested (vrangepd, the lesser magnitude
    // with its sign cleared). A NaN compares as not at least the bound, and vrangepd passes it on.
    template <int n>
    static bool NearInteger(const Reg* v) {
        static_assert(n == 1 || n == 2);
        const Reg distance = n == 1 ? _mm512_abs_pd(FromNearestInteger(v[0]))
                                    : _mm512_range_pd(FromNearestInteger(v[0]), FromNearestInteger(v[n - 1]), 0b1010);
        return _mm512_cmp_pd_mask(distance, _mm512_set1_pd(0x1p-30), _CMP_NGE_UQ) != 0;
    }
    static Reg FromNearestInteger(Reg v) { return _mm512_reduce_pd(v, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC); }
    // 2^52 + v rounded toward zero is 2^52 + trunc(v), whose low 32 bits are trunc(v). Two registers' low
    // halves are gathered into one and narrowed at once.
    template <typename Sample, int n>
    static void StoreWholeParts(uint8_t* p, const Reg* v) {
        static_assert(n == 1 || n == 2);
        if constexpr (n == 1) {
            StoreTruncated<Sample>(p, v[0]);
        } else {
            const Reg offset = _mm512_set1_pd(0x1p52);
            const __m512i first = _mm512_castpd_si512(_mm512_add_round_pd(v[0], offset, kTowardZero));
            const __m512i second = _mm512_castpd_si512(_mm512_add_round_pd(v[1], offset, kTowardZero));
            const __m512i lowHalves = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
            const __m512i whole = _mm512_permutex2var_epi32(first, lowHalves, second);
            if constexpr (sizeof(Sample) == 1) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm512_cvtepi32_epi8(whole));
            } else {
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm512_cvtepi32_epi16(whole));
            }
        }
    }
    static constexpr int kTowardZero = _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC;
    // Lanes n and up take `high`.
    static Reg Blend(Reg low, Reg high, int64_t n) {
        return _mm512_mask_blend_pd(static_cast<__mmask8>(0xFFu << n), low, high);
    }

    template <typename Sample>
    static Reg LoadSamples(const uint8_t* p) {
        if constexpr (sizeof(Sample) == 1) {
            return _mm512_cvtepi32_pd(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
        } else {
            return _mm512_cvtepi32_pd(_mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
        }
    }
    template <typename Sample>
    static void StoreTruncated(uint8_t* p, Reg v) {
        StoreLowBits<Sample>(p, _mm512_cvttpd_epi32(v));
    }
    template <typename Sample>
    static void StoreComplementTruncated(uint8_t* p, Reg v, int32_t maximum) {
        StoreLowBits<Sample>(p, _mm256_sub_epi32(_mm256_set1_epi32(maximum), _mm512_cvttpd_epi32(v)));
    }
    // The low 8 or 16 bits of the eight 32-bit integers: vpmovdb and vpmovdw narrow by truncation.
    template <typename Sample>
    static void StoreLowBits(uint8_t* p, __m256i values) {
        if constexpr (sizeof(Sample) == 1) {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm256_cvtepi32_epi8(values));
        } else {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_cvtepi32_epi16(values));
        }
    }
};

#include "spot/SpotLanes.inl"

}  // namespace

const SpotLanes& SpotLanesAVX512() noexcept {
    return kLaneSet;
}

}  // namespace qvk

QVK_END_TARGET_AVX512

#endif
