// The vector operations of AVX2: eight float lanes and four double lanes a register, shared by both filters' fast
// paths: FloatLanes for the blur's single precision, DoubleLanes for the spot filter's double precision, each the same
// operations under the same names (Reg, Mask, kLanes, Load, Store, Set, Add, Mul, Div, Max, Min, Select, ...), each
// rounded once as the scalar operation is.
//
// Included by a target's vector file inside the AVX2 target region (QVK_BEGIN_TARGET_AVX2) and inside that file's
// unnamed namespace, after <cstdint>, <cstring>, <immintrin.h> and simd/ChannelRoutes.h: it includes nothing itself, so
// every function here is compiled for this target alone and stays private to the file.
#ifndef QVK_SIMD_LANES_AVX2_H
#define QVK_SIMD_LANES_AVX2_H

struct FloatLanes {
    using Reg = __m256;
    static constexpr int kLanes = 8;

    static Reg Zero() { return _mm256_setzero_ps(); }
    static Reg Set(float x) { return _mm256_set1_ps(x); }
    static Reg Load(const float* at) { return _mm256_loadu_ps(at); }
    static void Store(float* at, Reg v) { _mm256_storeu_ps(at, v); }
    static Reg Add(Reg a, Reg b) { return _mm256_add_ps(a, b); }
    static Reg Mul(Reg a, Reg b) { return _mm256_mul_ps(a, b); }
    static Reg Div(Reg a, Reg b) { return _mm256_div_ps(a, b); }
    static Reg Max(Reg a, Reg b) { return _mm256_max_ps(a, b); }
    static Reg Min(Reg a, Reg b) { return _mm256_min_ps(a, b); }

    // Lane conditions: all bits set or clear.
    using Mask = __m256;
    static Mask Greater(Reg a, Reg b) { return _mm256_cmp_ps(a, b, _CMP_GT_OQ); }
    static Mask GreaterOrEqual(Reg a, Reg b) { return _mm256_cmp_ps(a, b, _CMP_GE_OQ); }
    static Mask And(Mask a, Mask b) { return _mm256_and_ps(a, b); }
    static bool All(Mask m) { return _mm256_movemask_ps(m) == 0xFF; }
    static bool None(Mask m) { return _mm256_movemask_ps(m) == 0; }
    static Reg Select(Mask where, Reg yes, Reg no) { return _mm256_blendv_ps(no, yes, where); }
    // sum + x where the condition holds; elsewhere sum + 0, which is sum for every sum but -0 (never one here).
    static Reg AddWhere(Mask where, Reg sum, Reg x) { return _mm256_add_ps(sum, _mm256_and_ps(where, x)); }

    // Channel planes from interleaved samples and back: each source vector is permuted into place and the
    // results are blended, kChannels vectors of kLanes pixels either way. Moving floats changes none.
    static constexpr bool kPermutes = true;
    template <int kChannels>
    static void Deinterleave(const Reg* samples, Reg* planes) {
        for (int c = 0; c < kChannels; ++c)
            planes[c] = Picked<kChannels>(samples, kRoutes<kChannels>.planes[c]);
    }
    template <int kChannels>
    static void Interleave(const Reg* planes, Reg* samples) {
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
    static void BytesToPlanes(const uint8_t* at, Reg* planes) {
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
    static void PlanesToBytes(const Reg* planes, uint8_t* at) {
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
    static Reg Picked(const Reg* sources, const Route& route) {
        Reg picked = _mm256_permutevar8x32_ps(sources[0], Indices(route.element[0]));
        for (int s = 1; s < kChannels; ++s)
            picked = _mm256_blendv_ps(picked, _mm256_permutevar8x32_ps(sources[s], Indices(route.element[s])),
                                      _mm256_castsi256_ps(Indices(route.taken[s])));
        return picked;
    }

    static Reg Load8(const uint8_t* at) {
        return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(at))));
    }
    static Reg Load16(const uint8_t* at) {
        return _mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at))));
    }
    // Eight rows of 8- or 16-bit samples turned into columns (sample r from row r: 8 bytes a column of 8-bit
    // samples, 16 of 16-bit ones) and back, 32 bytes of each row at a time: pass 1 can then run down columns as
    // pass 2 does. Moving bytes changes none.
    static constexpr bool kTransposesRows = true;
    static constexpr bool kTransposesRows16 = true;
    static constexpr int kColumnBlock = 32;    // 8-bit columns a block
    static constexpr int kColumnBlock16 = 16;  // 16-bit columns a block
    // Each 128-bit lane of v[0..7] as a matrix of 8 rows of samples, v[r] holding row r. A round of unpacks of
    // registers i and i + 4 into 2i and 2i + 1 rotates (register, sample within the lane), read as one position
    // of 7 bits (6 for 16-bit samples), left by one bit. Three rounds swap the two: each lane of register i then
    // holds the i-th 16 bytes of the lane's columns, each column's samples in row order. Four more rounds (three
    // for 16-bit samples) complete the rotation and bring the rows back.
    template <int kSampleBytes>
    static void TransposeRound(__m256i* v) {
        __m256i t[8];
        for (int i = 0; i < 4; ++i) {
            if constexpr (kSampleBytes == 1) {
                t[2 * i] = _mm256_unpacklo_epi8(v[i], v[i + 4]);
                t[2 * i + 1] = _mm256_unpackhi_epi8(v[i], v[i + 4]);
            } else {
                t[2 * i] = _mm256_unpacklo_epi16(v[i], v[i + 4]);
                t[2 * i + 1] = _mm256_unpackhi_epi16(v[i], v[i + 4]);
            }
        }
        for (int i = 0; i < 8; ++i)
            v[i] = t[i];
    }
    template <int kSampleBytes>
    static void TransposeRounds(__m256i* v, int rounds) {
        for (int round = 0; round < rounds; ++round)
            TransposeRound<kSampleBytes>(v);
    }
    // The block of columns from sample b of 8 rows, 32 bytes of each, as v[r] = row r; 0 past `count`, and no
    // row read past it.
    template <int kSampleBytes>
    static void LoadRowBlock(const uint8_t* rows, int64_t rowBytes, int64_t b, int64_t count, __m256i* v) {
        constexpr int64_t kBlock = 32 / kSampleBytes;
        const int64_t n = count - b < kBlock ? count - b : kBlock;
        for (int r = 0; r < 8; ++r) {
            const uint8_t* at = rows + r * rowBytes + b * kSampleBytes;
            if (n == kBlock) {
                v[r] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
            } else {
                alignas(32) uint8_t staged[32] = {};
                std::memcpy(staged, at, static_cast<size_t>(n * kSampleBytes));
                v[r] = _mm256_load_si256(reinterpret_cast<const __m256i*>(staged));
            }
        }
    }
    // `count` samples of 8 rows `rowBytes` apart into columns: column s at columns[8 kSampleBytes s], for s below
    // `count` rounded up to a block (0 past `count`). No row is read past `count`.
    template <int kSampleBytes>
    static void RowsToColumnsOf(const uint8_t* rows, int64_t rowBytes, int64_t count, uint8_t* columns) {
        constexpr int64_t kBlock = 32 / kSampleBytes;
        for (int64_t b = 0; b < count; b += kBlock) {
            __m256i v[8];
            LoadRowBlock<kSampleBytes>(rows, rowBytes, b, count, v);
            TransposeRounds<kSampleBytes>(v, 3);
            // The low lane of v[i] is the block's first half of columns, 16 bytes on from its i-th; the high
            // lane the same for the second half, 128 bytes on.
            uint8_t* at = columns + b * 8 * kSampleBytes;
            for (int i = 0; i < 8; ++i) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 16 * i), _mm256_castsi256_si128(v[i]));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 128 + 16 * i), _mm256_extracti128_si256(v[i], 1));
            }
        }
    }
    // The same for 16-bit samples straight into float columns, 8 floats a column (0 past `count`): the
    // turned samples are converted in the registers that turn them, not stored and loaded again.
    static void RowsToFloatColumns16(const uint8_t* rows, int64_t rowBytes, int64_t count, float* columns) {
        for (int64_t b = 0; b < count; b += 16) {
            __m256i v[8];
            LoadRowBlock<2>(rows, rowBytes, b, count, v);
            TransposeRounds<2>(v, 3);
            // As above: the low lane of v[i] is column b + i, the high lane column b + 8 + i.
            float* at = columns + b * 8;
            for (int i = 0; i < 8; ++i) {
                _mm256_store_ps(at + 8 * i, _mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(_mm256_castsi256_si128(v[i]))));
                _mm256_store_ps(at + 64 + 8 * i,
                                _mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(_mm256_extracti128_si256(v[i], 1))));
            }
        }
    }
    // The reverse: `count` columns (as many as a whole block holds, all of them set) back into 8 rows, writing
    // no row past `count`.
    template <int kSampleBytes>
    static void ColumnsToRowsOf(const uint8_t* columns, int64_t count, uint8_t* rows, int64_t rowBytes) {
        constexpr int64_t kBlock = 32 / kSampleBytes;
        for (int64_t b = 0; b < count; b += kBlock) {
            const int64_t n = count - b < kBlock ? count - b : kBlock;
            __m256i v[8];
            const uint8_t* from = columns + b * 8 * kSampleBytes;
            for (int i = 0; i < 8; ++i) {
                const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16 * i));
                const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 128 + 16 * i));
                v[i] = _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
            }
            TransposeRounds<kSampleBytes>(v, kSampleBytes == 1 ? 4 : 3);
            for (int r = 0; r < 8; ++r) {
                uint8_t* at = rows + r * rowBytes + b * kSampleBytes;
                if (n == kBlock) {
                    _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), v[r]);
                } else {
                    alignas(32) uint8_t staged[32];
                    _mm256_store_si256(reinterpret_cast<__m256i*>(staged), v[r]);
                    std::memcpy(at, staged, static_cast<size_t>(n * kSampleBytes));
                }
            }
        }
    }
    static void RowsToColumns(const uint8_t* rows, int64_t rowBytes, int64_t count, uint8_t* columns) {
        RowsToColumnsOf<1>(rows, rowBytes, count, columns);
    }
    static void ColumnsToRows(const uint8_t* columns, int64_t count, uint8_t* rows, int64_t rowBytes) {
        ColumnsToRowsOf<1>(columns, count, rows, rowBytes);
    }
    static void RowsToColumns16(const uint8_t* rows, int64_t rowBytes, int64_t count, uint8_t* columns) {
        RowsToColumnsOf<2>(rows, rowBytes, count, columns);
    }
    static void ColumnsToRows16(const uint8_t* columns, int64_t count, uint8_t* rows, int64_t rowBytes) {
        ColumnsToRowsOf<2>(columns, count, rows, rowBytes);
    }

    // Stores take values already clamped to the sample range...
    static constexpr bool kStoresSaturate = false;
    // ... or any value within 2^30 of 0, which they clamp themselves: truncation, then saturating packs
    // (to signed words and then unsigned bytes, or straight to unsigned words) take every value below 0 to 0 and
    // every one above the sample range to its maximum, and pass the range unchanged.
    static constexpr bool kStores8Clamp = true;
    static constexpr bool kStores16Clamp = true;
    static void Store8(uint8_t* at, Reg v) {
        const __m256i i = _mm256_cvttps_epi32(v);
        const __m128i w = _mm_packs_epi32(_mm256_castsi256_si128(i), _mm256_extracti128_si256(i, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(at), _mm_packus_epi16(w, w));
    }
    static void Store16(uint8_t* at, Reg v) {
        const __m256i i = _mm256_cvttps_epi32(v);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at),
                         _mm_packus_epi32(_mm256_castsi256_si128(i), _mm256_extracti128_si256(i, 1)));
    }
};

struct DoubleLanes {
    using Reg = __m256d;
    static constexpr int64_t kLanes = 4;
    static Reg Load(const double* p) { return _mm256_loadu_pd(p); }
    static void Store(double* p, Reg v) { _mm256_storeu_pd(p, v); }
    static Reg Set(double v) { return _mm256_set1_pd(v); }
    static Reg Add(Reg a, Reg b) { return _mm256_add_pd(a, b); }
    static Reg Sub(Reg a, Reg b) { return _mm256_sub_pd(a, b); }
    static Reg Mul(Reg a, Reg b) { return _mm256_mul_pd(a, b); }
    static Reg Div(Reg a, Reg b) { return _mm256_div_pd(a, b); }
    static Reg Zero() { return _mm256_setzero_pd(); }
    // vmaxpd and vminpd answer their second operand for a NaN and for a tie.
    static Reg Max(Reg a, Reg b) { return _mm256_max_pd(a, b); }
    static Reg Min(Reg a, Reg b) { return _mm256_min_pd(a, b); }
    // Lanes below n from `low`, the others from `high`.
    static Reg SelectBelow(int64_t n, Reg low, Reg high) {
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

#endif
