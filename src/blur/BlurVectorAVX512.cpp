// The blur's vector kernels for AVX-512 (F, BW, DQ, VL): sixteen lanes. Everything after the target switch
// is compiled for that set (fused multiply-add is never used: the build forbids contraction and no fused
// intrinsic appears) and runs only where the CPU has it.
#include <cstdint>
#include <cstring>

#include "blur/BlurVector.h"
#include "simd/TargetSwitch.h"

#if defined(__x86_64__)
#include <immintrin.h>

QVK_BEGIN_TARGET_AVX512

namespace qvk {
namespace {

struct Vector {
    using F = __m512;
    static constexpr int kUnroll = 8;
    // Sums of the pass-2 ring that the registers hold, with the row, a product and the finish.
    static constexpr int kRingTaps = 21;
    static constexpr int kMaskedUnroll = 2;
    static constexpr int kLanes = 16;

    static F Zero() { return _mm512_setzero_ps(); }
    static F Set(float x) { return _mm512_set1_ps(x); }
    static F Load(const float* at) { return _mm512_loadu_ps(at); }
    static void Store(float* at, F v) { _mm512_storeu_ps(at, v); }
    static F Add(F a, F b) { return _mm512_add_ps(a, b); }
    static F Mul(F a, F b) { return _mm512_mul_ps(a, b); }
    static F Div(F a, F b) { return _mm512_div_ps(a, b); }
    static F Max(F a, F b) { return _mm512_max_ps(a, b); }
    static F Min(F a, F b) { return _mm512_min_ps(a, b); }

    // Lane conditions: one bit per lane.
    using M = __mmask16;
    static M Greater(F a, F b) { return _mm512_cmp_ps_mask(a, b, _CMP_GT_OQ); }
    static M GreaterOrEqual(F a, F b) { return _mm512_cmp_ps_mask(a, b, _CMP_GE_OQ); }
    static M And(M a, M b) { return static_cast<M>(a & b); }
    static bool All(M m) { return m == 0xFFFF; }
    static bool None(M m) { return m == 0; }
    static F Select(M where, F yes, F no) { return _mm512_mask_blend_ps(where, no, yes); }
    // sum + x where the condition holds; elsewhere sum is kept.
    static F AddWhere(M where, F sum, F x) { return _mm512_mask_add_ps(sum, where, sum, x); }

    // Channel planes from interleaved samples and back, by two-source permutes: kChannels vectors of
    // kLanes pixels either way. Moving floats changes none.
    static constexpr bool kPermutes = true;
    // Pixels and planes of 8-bit samples go through float vectors, as for 16 bits.
    template <int kChannels>
    static constexpr bool kBytePlanes = false;
    template <int kChannels>
    static void Deinterleave(const F* samples, F* planes) {
        for (int c = 0; c < kChannels; ++c)
            planes[c] = Picked(samples, kChannels, kPicks<kChannels>.planes[c]);
    }
    template <int kChannels>
    static void Interleave(const F* planes, F* samples) {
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

    static F Picked(const F* sources, int count, const Pick& pick) {
        const F low = _mm512_permutex2var_ps(sources[0], _mm512_loadu_si512(pick.low), sources[count > 1 ? 1 : 0]);
        if (count <= 2) return low;
        const F high = _mm512_permutex2var_ps(sources[2], _mm512_loadu_si512(pick.high), sources[count > 3 ? 3 : 2]);
        return _mm512_mask_blend_ps(pick.fromHigh, low, high);
    }

    static F Load8(const uint8_t* at) {
        return _mm512_cvtepi32_ps(_mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at))));
    }
    static F Load16(const uint8_t* at) {
        return _mm512_cvtepi32_ps(_mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at))));
    }
    // Sixteen rows of 8-bit samples turned into columns of 16 bytes (byte r from row r) and back, 64 columns
    // at a time: pass 1 can then run down columns as pass 2 does. Moving bytes changes none.
    static constexpr bool kTransposesRows = true;
    static constexpr int kColumnBlock = 64;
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
    static void Store8(uint8_t* at, F v) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at), _mm512_cvtusepi32_epi8(_mm512_cvttps_epi32(v)));
    }
    static void Store16(uint8_t* at, F v) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), _mm512_cvtusepi32_epi16(_mm512_cvttps_epi32(v)));
    }
};

}  // namespace
}  // namespace qvk

#include "blur/BlurVector.inl"

namespace qvk {
const BlurKernels kAVX512BlurKernels = kVectorBlurKernels;
}  // namespace qvk

QVK_END_TARGET_AVX512

#endif
