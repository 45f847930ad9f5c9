// The spot-filter lanes for AVX2: four doubles a register. Everything in the target region is compiled for
// AVX2 (without FMA, so that every product is rounded before its addition) and runs only where the CPU has it.
#include "spot/SpotLanes.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include <cstring>

#include "simd/TargetSwitch.h"

QVK_BEGIN_TARGET_AVX2

namespace qvk {

namespace {

struct Lanes {
    using Reg = __m256d;
    static constexpr int64_t kCount = 4;
    static constexpr bool kMultipliesByReciprocal = false;
    static Reg Load(const double* p) { return _mm256_loadu_pd(p); }
    static void Store(double* p, Reg v) { _mm256_storeu_pd(p, v); }
    static Reg Set(double v) { return _mm256_set1_pd(v); }
    static Reg Add(Reg a, Reg b) { return _mm256_add_pd(a, b); }
    static Reg Sub(Reg a, Reg b) { return _mm256_sub_pd(a, b); }
    static Reg Mul(Reg a, Reg b) { return _mm256_mul_pd(a, b); }
    static Reg Div(Reg a, Reg b) { return _mm256_div_pd(a, b); }
    // vmaxpd and vminpd answer their second operand for a NaN and for a tie.
    static Reg AtLeastZero(Reg v) { return _mm256_max_pd(v, _mm256_setzero_pd()); }
    static Reg AtMost(Reg v, Reg limit) { return _mm256_min_pd(v, limit); }
    static Reg Blend(Reg low, Reg high, int64_t n) {
        // Lane i takes `low` where its mask's sign is set: for i below n.
        const __m256i lanes = _mm256_setr_epi64x(0, 1, 2, 3);
        const __m256i below = _mm256_cmpgt_epi64(_mm256_set1_epi64x(n), lanes);
        return _mm256_blendv_pd(high, low, _mm256_castsi256_pd(below));
    }

    template <typename Sample>
    static Reg LoadSamples(const uint8_t* p) {
        if constexpr (sizeof(Sample) == 1) {
            uint32_t bytes;
            std::memcpy(&bytes, p, sizeof bytes);
            return _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(static_cast<int32_t>(bytes))));
        } else {
            return _mm256_cvtepi32_pd(_mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
        }
    }
    template <typename Sample>
    static void StoreTruncated(uint8_t* p, Reg v) {
        StoreLowBits<Sample>(p, _mm256_cvttpd_epi32(v));
    }
    template <typename Sample>
    static void StoreComplementTruncated(uint8_t* p, Reg v, int32_t maximum) {
        StoreLowBits<Sample>(p, _mm_sub_epi32(_mm_set1_epi32(maximum), _mm256_cvttpd_epi32(v)));
    }
    // The low 8 or 16 bits of the four 32-bit integers, picked byte by byte.
    template <typename Sample>
    static void StoreLowBits(uint8_t* p, __m128i values) {
        if constexpr (sizeof(Sample) == 1) {
            const __m128i pick = _mm_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
            const uint32_t bytes = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi8(values, pick)));
            std::memcpy(p, &bytes, sizeof bytes);
        } else {
            const __m128i pick = _mm_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_shuffle_epi8(values, pick));
        }
    }
};

#include "spot/SpotLanes.inl"

}  // namespace

const SpotLanes& SpotLanesAVX2() noexcept {
    return kLaneSet;
}

}  // namespace qvk

QVK_END_TARGET_AVX2

#endif
