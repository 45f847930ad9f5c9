// The vector operations of the x86-64 baseline, SSE2: four float lanes and two double lanes a register, shared by both
// filters' fast paths: FloatLanes for the blur's single precision, DoubleLanes for the spot filter's double precision,
// each the same operations under the same names (Reg, Mask, kLanes, Load, Store, Set, Add, Mul, Div, Max, Min, Select,
// ...), each rounded once as the scalar operation is.
//
// Included by a target's vector file inside no target region: this is the baseline and inside that file's unnamed
// namespace, after <cstdint>, <cstring>, <emmintrin.h> and simd/ChannelRoutes.h: it includes nothing itself, so every
// function here is compiled for this target alone and stays private to the file.
#ifndef QVK_SIMD_LANES_SSE2_H
#define QVK_SIMD_LANES_SSE2_H

struct FloatLanes {
    using Reg = __m128;
    // No byte transposes of rows into columns here.
    static constexpr bool kTransposesRows = false;
    // No turns of 16-bit rows into columns here.
    static constexpr bool kTransposesRows16 = false;
    static constexpr int kLanes = 4;

    static Reg Zero() { return _mm_setzero_ps(); }
    static Reg Set(float x) { return _mm_set1_ps(x); }
    static Reg Load(const float* at) { return _mm_loadu_ps(at); }
    static void Store(float* at, Reg v) { _mm_storeu_ps(at, v); }
    static Reg Add(Reg a, Reg b) { return _mm_add_ps(a, b); }
    static Reg Mul(Reg a, Reg b) { return _mm_mul_ps(a, b); }
    static Reg Div(Reg a, Reg b) { return _mm_div_ps(a, b); }
    static Reg Max(Reg a, Reg b) { return _mm_max_ps(a, b); }
    static Reg Min(Reg a, Reg b) { return _mm_min_ps(a, b); }

    // Lane conditions: all bits set or clear.
    using Mask = __m128;
    static Mask Greater(Reg a, Reg b) { return _mm_cmpgt_ps(a, b); }
    static Mask GreaterOrEqual(Reg a, Reg b) { return _mm_cmpge_ps(a, b); }
    static Mask And(Mask a, Mask b) { return _mm_and_ps(a, b); }
    static bool All(Mask m) { return _mm_movemask_ps(m) == 0xF; }
    static bool None(Mask m) { return _mm_movemask_ps(m) == 0; }
    static Reg Select(Mask where, Reg yes, Reg no) {
        return _mm_or_ps(_mm_and_ps(where, yes), _mm_andnot_ps(where, no));
    }
    // sum + x where the condition holds; elsewhere sum + 0, which is sum for every sum but -0 (never one here).
    static Reg AddWhere(Mask where, Reg sum, Reg x) { return _mm_add_ps(sum, _mm_and_ps(where, x)); }

    // Channel planes move through memory (the body's generic way).
    static constexpr bool kPermutes = false;
    // Pixels and planes of 8-bit samples go through float vectors, as for 16 bits.
    template <int kChannels>
    static constexpr bool kBytePlanes = false;

    static Reg Load8(const uint8_t* at) {
        int32_t bytes;
        std::memcpy(&bytes, at, sizeof bytes);
        const __m128i zero = _mm_setzero_si128();
        const __m128i words = _mm_unpacklo_epi8(_mm_cvtsi32_si128(bytes), zero);
        return _mm_cvtepi32_ps(_mm_unpacklo_epi16(words, zero));
    }
    static Reg Load16(const uint8_t* at) {
        const __m128i words = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at));
        return _mm_cvtepi32_ps(_mm_unpacklo_epi16(words, _mm_setzero_si128()));
    }
    // Stores take values already clamped to the sample range.
    static constexpr bool kStoresSaturate = false;
    // Both also clamp any value within 2^30 of 0 themselves: after truncation (and the 16-bit store's shift,
    // which such values survive) the signed saturating pack takes every value below the range to its bottom and
    // every one above to its top, and passes the range unchanged.
    static constexpr bool kStores8Clamp = true;
    static constexpr bool kStores16Clamp = true;
    static void Store8(uint8_t* at, Reg v) {
        __m128i i = _mm_cvttps_epi32(v);
        i = _mm_packs_epi32(i, i);
        i = _mm_packus_epi16(i, i);
        const int32_t bytes = _mm_cvtsi128_si32(i);
        std::memcpy(at, &bytes, sizeof bytes);
    }
    // Values in 0..65535: SSE2 packs only to signed words, so shift the range down by 32768, pack without
    // saturating anything, and flip the top bit back.
    static void Store16(uint8_t* at, Reg v) {
        __m128i i = _mm_sub_epi32(_mm_cvttps_epi32(v), _mm_set1_epi32(32768));
        i = _mm_xor_si128(_mm_packs_epi32(i, i), _mm_set1_epi16(static_cast<int16_t>(0x8000)));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(at), i);
    }
};

struct DoubleLanes {
    using Reg = __m128d;
    static constexpr int64_t kLanes = 2;
    static Reg Load(const double* p) { return _mm_loadu_pd(p); }
    static void Store(double* p, Reg v) { _mm_storeu_pd(p, v); }
    static Reg Set(double v) { return _mm_set1_pd(v); }
    static Reg Add(Reg a, Reg b) { return _mm_add_pd(a, b); }
    static Reg Sub(Reg a, Reg b) { return _mm_sub_pd(a, b); }
    static Reg Mul(Reg a, Reg b) { return _mm_mul_pd(a, b); }
    static Reg Div(Reg a, Reg b) { return _mm_div_pd(a, b); }
    static Reg Zero() { return _mm_setzero_pd(); }
    // maxpd and minpd answer their second operand for a NaN and for a tie.
    static Reg Max(Reg a, Reg b) { return _mm_max_pd(a, b); }
    static Reg Min(Reg a, Reg b) { return _mm_min_pd(a, b); }
    // Lanes below n from `low`, the others from `high`. Two lanes: a split lies after the first.
    static Reg SelectBelow(int64_t, Reg low, Reg high) { return _mm_move_sd(high, low); }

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

#endif
