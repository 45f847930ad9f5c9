// The vector operations of AVX-512 (F, BW, DQ, VL): sixteen float lanes and eight double lanes a register, shared by
// both filters' fast paths: FloatLanes for the blur's single precision, DoubleLanes for the spot filter's double
// precision, each the same operations under the same names (Reg, Mask, kLanes, Load, Store, Set, Add, Mul, Div, Max,
// Min, Select, ...), each rounded once as the scalar operation is.
//
// Included by a target's vector file inside the AVX-512 target region (QVK_BEGIN_TARGET_AVX512) and inside that file's
// unnamed namespace, after <cstdint>, <cstring>, <immintrin.h> and simd/ChannelRoutes.h: it includes nothing itself, so
// every function here is compiled for this target alone and stays private to the file.
#ifndef QVK_SIMD_LANES_AVX512_H
#define QVK_SIMD_LANES_AVX512_H

struct FloatLanes {
    using Reg = __m512;
    static constexpr int kLanes = 16;

    static Reg Zero() { return _mm512_setzero_ps(); }
    static Reg Set(float x) { return _mm512_set1_ps(x); }
    static Reg Load(const float* at) { return _mm512_loadu_ps(at); }
    static void Store(float* at, Reg v) { _mm512_storeu_ps(at, v); }
    static Reg Add(Reg a, Reg b) { return _mm512_add_ps(a, b); }
    static Reg Mul(Reg a, Reg b) { return _mm512_mul_ps(a, b); }
    static Reg Div(Reg a, Reg b) { return _mm512_div_ps(a, b); }
    static Reg Max(Reg a, Reg b) { return _mm512_max_ps(a, b); }
    static Reg Min(Reg a, Reg b) { return _mm512_min_ps(a, b); }

    // Lane conditions: one bit per lane.
    using Mask = __mmask16;
    static Mask Greater(Reg a, Reg b) { return _mm512_cmp_ps_mask(a, b, _CMP_GT_OQ); }
    static Mask GreaterOrEqual(Reg a, Reg b) { return _mm512_cmp_ps_mask(a, b, _CMP_GE_OQ); }
    static Mask And(Mask a, Mask b) { return static_cast<Mask>(a & b); }
    static bool All(Mask m) { return m == 0xFFFF; }
    static bool None(Mask m) { return m == 0; }
    static Reg Select(Mask where, Reg yes, Reg no) { return _mm512_mask_blend_ps(where, no, yes); }
    // sum + x where the condition holds; elsewhere sum is kept.
    static Reg AddWhere(Mask where, Reg sum, Reg x) { return _mm512_mask_add_ps(sum, where, sum, x); }

    // Channel planes from interleaved samples and back, by two-source permutes: kChannels vectors of
    // kLanes pixels either way. Moving floats changes none.
    static constexpr bool kPermutes = true;
    // Pixels and planes of 8-bit samples go through float vectors, as for 16 bits.
    template <int kChannels>
    static constexpr bool kBytePlanes = false;
    template <int kChannels>
    static void Deinterleave(const Reg* samples, Reg* planes) {
        for (int c = 0; c < kChannels; ++c)
            planes[c] = Picked(samples, kChannels, kPicks<kChannels>.planes[c]);
    }
    template <int kChannels>
    static void Interleave(const Reg* planes, Reg* samples) {
        for (int v = 0; v < kChannels; ++v)
            samples[v] = Picked(planes, kChannels, kPicks<kChannels>.samples[v]);
    }

    // Lane l takes element e of source s (one of up to four): from the first pair through `low`, from the
    // second through `high`, chosen by `fromHigh`.
    struct Pick {
        int32_t low[kLanes] = {};
        int32_t high[kLanes] = {};
        uint16_t fromHigh = 0;
        constexpr void Take(int lane, int source, int element) {
            if (source < 2) {
                low[lane] = element + kLanes * source;
            } else {
                high[lane] = element + kLanes * (source - 2);
                fromHigh = static_cast<uint16_t>(fromHigh | (1u << lane));
            }
        }
    };
    template <int kChannels>
    static constexpr ChannelRoutes<kLanes, kChannels, Pick> kPicks{};

    static Reg Picked(const Reg* sources, int count, const Pick& pick) {
        const Reg low = _mm512_permutex2var_ps(sources[0], _mm512_loadu_si512(pick.low), sources[count > 1 ? 1 : 0]);
        if (count <= 2) return low;
        const Reg high = _mm512_permutex2var_ps(sources[2], _mm512_loadu_si512(pick.high), sources[count > 3 ? 3 : 2]);
        return _mm512_mask_blend_ps(pick.fromHigh, low, high);
    }

    static Reg Load8(const uint8_t* at) {
        return _mm512_cvtepi32_ps(_mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at))));
    }
    static Reg Load16(const uint8_t* at) {
        return _mm512_cvtepi32_ps(_mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at))));
    }
    // Sixteen rows of 8-bit samples turned into columns of 16 bytes (byte r from row r) and back, 64 columns
    // at a time: pass 1 can then run down columns as pass 2 does. Moving bytes changes none.
    static constexpr bool kTransposesRows = true;
    static constexpr int kColumnBlock = 64;
    // No turns of 16-bit rows into columns here.
    static constexpr bool kTransposesRows16 = false;
    // Each 128-bit lane of v[0..15] as a 16 x 16 byte matrix, v[r] holding row r, transposed. A round of
    // byte unpacks of registers i and i + 8 into 2i and 2i + 1 rotates (register, byte), read as one 8-bit
    // position, by one bit; four rounds swap the two indices.
    static void TransposeLanes(__m512i* v) {
        for (int round = 0; round < 4; ++round) {
            __m512i t[16];
            for (int i = 0; i < 8; ++i) {
                t[2 * i] = _mm512_unpacklo_epi8(v[i], v[i + 8]);
                t[2 * i + 1] = _mm512_unpackhi_epi8(v[i], v[i + 8]);
            }
            for (int i = 0; i < 16; ++i)
                v[i] = t[i];
        }
    }
    // `count` samples of 16 rows `rowBytes` apart into columns: column s at columns[16 s], for s below
    // `count` rounded up to a block (0 past `count`). No row is read past `count`.
    static void RowsToColumns(const uint8_t* rows, int64_t rowBytes, int64_t count, uint8_t* columns) {
        for (int64_t b = 0; b < count; b += kColumnBlock) {
            const int64_t n = count - b < kColumnBlock ? count - b : kColumnBlock;
            __m512i v[16];
            for (int r = 0; r < 16; ++r) {
                const uint8_t* at = rows + r * rowBytes + b;
                if (n == kColumnBlock) {
                    v[r] = _mm512_loadu_si512(at);
                } else {
                    alignas(64) uint8_t staged[kColumnBlock] = {};
                    std::memcpy(staged, at, static_cast<size_t>(n));
                    v[r] = _mm512_load_si512(staged);
                }
            }
            TransposeLanes(v);
            // Lane l of v[c] is column b + 16 l + c.
            for (int c = 0; c < 16; ++c) {
                uint8_t* at = columns + (b + c) * 16;
                _mm_storeu_si128(reinterpret_cast<__m128i*>(at), _mm512_castsi512_si128(v[c]));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 256), _mm512_extracti32x4_epi32(v[c], 1));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 512), _mm512_extracti32x4_epi32(v[c], 2));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 768), _mm512_extracti32x4_epi32(v[c], 3));
            }
        }
    }
    // The reverse: `count` columns (as many as a whole block holds, all of them set) back into 16 rows,
    // writing no row past `count`.
    static void ColumnsToRows(const uint8_t* columns, int64_t count, uint8_t* rows, int64_t rowBytes) {
        for (int64_t b = 0; b < count; b += kColumnBlock) {
            const int64_t n = count - b < kColumnBlock ? count - b : kColumnBlock;
            __m512i v[16];
            for (int c = 0; c < 16; ++c) {
                const uint8_t* at = columns + (b + c) * 16;
                const auto lane = [](const uint8_t* from) {
                    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
                };
                v[c] = _mm512_inserti32x4(_mm512_castsi128_si512(lane(at)), lane(at + 256), 1);
                v[c] = _mm512_inserti32x4(v[c], lane(at + 512), 2);
                v[c] = _mm512_inserti32x4(v[c], lane(at + 768), 3);
            }
            TransposeLanes(v);
            for (int r = 0; r < 16; ++r) {
                uint8_t* at = rows + r * rowBytes + b;
                if (n == kColumnBlock) {
                    _mm512_storeu_si512(at, v[r]);
                } else {
                    alignas(64) uint8_t staged[kColumnBlock];
                    _mm512_store_si512(staged, v[r]);
                    std::memcpy(at, staged, static_cast<size_t>(n));
                }
            }
        }
    }

    // Values of 0 and more: truncation, then unsigned saturation to the sample range. A value from 2^31 up
    // truncates to 0x80000000, which saturates to the maximum as well.
    static constexpr bool kStoresSaturate = true;
    // A negative value saturates to the maximum too: the lower clamp is the finish's.
    static constexpr bool kStores8Clamp = false;
    static constexpr bool kStores16Clamp = false;
    static void Store8(uint8_t* at, Reg v) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at), _mm512_cvtusepi32_epi8(_mm512_cvttps_epi32(v)));
    }
    static void Store16(uint8_t* at, Reg v) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), _mm512_cvtusepi32_epi16(_mm512_cvttps_epi32(v)));
    }
};

struct DoubleLanes {
    using Reg = __m512d;
    static constexpr int64_t kLanes = 8;
    static Reg Load(const double* p) { return _mm512_loadu_pd(p); }
    static void Store(double* p, Reg v) { _mm512_storeu_pd(p, v); }
    static Reg Set(double v) { return _mm512_set1_pd(v); }
    static Reg Add(Reg a, Reg b) { return _mm512_add_pd(a, b); }
    static Reg Sub(Reg a, Reg b) { return _mm512_sub_pd(a, b); }
    static Reg Mul(Reg a, Reg b) { return _mm512_mul_pd(a, b); }
    static Reg Div(Reg a, Reg b) { return _mm512_div_pd(a, b); }
    static Reg MulAdd(Reg a, Reg b, Reg c) { return _mm512_fmadd_pd(a, b, c); }
    static Reg Zero() { return _mm512_setzero_pd(); }
    // vmaxpd and vminpd answer their second operand for a NaN and for a tie.
    static Reg Max(Reg a, Reg b) { return _mm512_max_pd(a, b); }
    static Reg Min(Reg a, Reg b) { return _mm512_min_pd(a, b); }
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
    // Lanes below n from `low`, the others (n and up) from `high`.
    static Reg SelectBelow(int64_t n, Reg low, Reg high) {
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

#endif
