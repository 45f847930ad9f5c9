// Part of the blur's vector body (BlurVector.inl): pass 2 of the plain blur, down strips of sample columns,
// and the rolling sums in registers of short mirrored kernels.

// The widest strip of columns, a multiple of kLanes up to `widest`, whose block of scratch rows
// (`floatsPerColumn` floats per column and row) holds three times the taps: successive blocks then overlap by
// less than half their outputs' rows, which they convert again. 0 when not even one vector's strip holds the
// taps once.
int64_t StripWidth(int64_t floatsPerColumn, int32_t size, int64_t widest) {
    for (int64_t width = widest; width >= kLanes; width -= kLanes)
        if (kScratchFloats / (floatsPerColumn * width) >= 3 * int64_t{size}) return width;
    return kScratchFloats / (floatsPerColumn * kLanes) >= size ? kLanes : 0;
}

// Pass 2, a strip of columns at a time: for each strip and each block of output rows [top, bottom), the input
// rows the block's taps reach inside the buffer go into scratch, `convert(inputRow, r, column, width)` filling
// scratch row r; then `taps(y, rows, first, last, r, column, width)` computes output rows y to y + rows - 1 from
// their covered taps first..last (none when first > last), the first of output y's in scratch row r and each
// next row's one scratch row further. Only rows that cover every tap come more than one at a time: a call then
// costs its set-up once for the run (measured: 17-tap pass 2 11% faster than a call per row). The outputs of a
// block share its rows; the next block converts again the size - 1 rows they overlap by.
template <class Convert, class Taps>
void ForEachBlock(int64_t outputHeight, int64_t inputHeight, int64_t firstColumn, int64_t end, int64_t strip,
                  int64_t blockRows, int32_t size, int64_t rowOfFirstTap, Convert&& convert, Taps&& taps) {
    const int64_t outputsPerBlock = blockRows - (size - 1);
    for (int64_t column = firstColumn; column < end; column += strip) {
        const int64_t width = Smaller(strip, end - column);
        for (int64_t top = 0; top < outputHeight; top += outputsPerBlock) {
            const int64_t bottom = Smaller(top + outputsPerBlock, outputHeight);
            const int64_t firstRow = Clamped(top + rowOfFirstTap, 0, inputHeight);
            const int64_t endRow = Clamped(bottom - 1 + rowOfFirstTap + size, firstRow, inputHeight);
            for (int64_t row = firstRow; row < endRow; ++row)
                convert(row, row - firstRow, column, width);
            for (int64_t y = top; y < bottom;) {
                const int64_t u = y + rowOfFirstTap;
                const int64_t first = Clamped(-u, 0, size);
                const int64_t last = Clamped(inputHeight - 1 - u, -1, size - 1);
                // Rows y to interiorEnd - 1 cover every tap.
                const int64_t interiorEnd = first == 0 && last == size - 1
                                                ? Clamped(inputHeight - (size - 1) - rowOfFirstTap, y + 1, bottom)
                                                : y + 1;
                taps(y, interiorEnd - y, first, last, u + first - firstRow, column, width);
                y = interiorEnd;
            }
        }
    }
}

// Pass 2 of a short mirrored kernel (tap i and tap size - 1 - i weigh the same, as every odd Gaussian's do),
// one vector of columns at a time straight down the buffer: each input row is converted once, and its
// product with a weight serves both taps of that weight. Before row u, s[k] holds the sum of output
// u - rowOfFirstTap - k through its tap k - 1 (s[0] none yet); row u gives every one of them its next tap,
// so each sum still takes its taps in tap order, and the output that took its last tap is finished. Rows
// outside the buffer read 0: a 0 product leaves a sum as it is, so an edge output adds exactly its covered
// taps, then divides by their covered weight as the plain kernel does. The sums stay in
// registers, hence a compile-time size no larger than the target's register file holds.
constexpr int32_t kRollingTaps = Vector::kRollingTaps;

// The rows u in [from, to) of a walk that runs from rowOfFirstTap to rowOfFirstTap + outputHeight + size - 1,
// with the sums carried in `sums` (kColumns x size vectors, all 0 before the first row) from one span to the next.
struct RollingSpan {
    int64_t from, to;
    F* sums;
};

using RollingColumnsFunction = void (*)(const uint8_t* input, int64_t inputRowBytes, int64_t inputHeight,
                                        uint8_t* output, int64_t outputRowBytes, int64_t rowOfFirstTap,
                                        const float* weights, const Finish& finish, bool noEdgeRenormalise,
                                        RollingSpan span);

// Every weight finite (a 0 product is then 0) and equal, bit for bit, to its mirror's.
bool Mirrored(const float* weights, int32_t size) {
    for (int32_t i = 0; i < size; ++i) {
        if (!(weights[i] - weights[i] == 0.0f)) return false;
        if (std::memcmp(&weights[i], &weights[size - 1 - i], sizeof(float)) != 0) return false;
    }
    return true;
}

// The sums of `kColumns` vectors of columns side by side (kLanes samples apart), which share the loop, the
// weights and the checks. Rows [interiorBegin, interiorEnd) read a row inside the buffer and finish an output
// all of whose taps lie inside it, so they go without the checks of the rows before and after. There a single
// vector of columns loads each row kAhead rows before its sums take it, holding the rows between in registers:
// measured on AVX2, the walks of 3 to 9 taps 5-15% faster than loading each row in its own step, where the
// products of the rows in flight wait on their loads. Pairs have no registers to spare for it: they spill, and
// are slower with even one row ahead; nor have the longer single walks of AVX-512, which fill its registers.
template <bool kSixteen, int32_t kSize, int kColumns, int64_t kAhead = kColumns == 1 && kSize <= 9 ? 2 : 0>
void RollingColumns(const uint8_t* input, int64_t inputRowBytes, int64_t inputHeight, uint8_t* output,
                    int64_t outputRowBytes, int64_t rowOfFirstTap, const float* weights, const Finish& finish,
                    bool noEdgeRenormalise, RollingSpan span) {
    constexpr int64_t kBytes = kSampleBytes<kSixteen>;
    constexpr int64_t kWidth = kLanes * kBytes;  // bytes of one vector of columns
    const float maximum = kSixteen ? 65535.0f : 255.0f;
    F s[kColumns][kSize];
#pragma GCC unroll 32
    for (int32_t k = 0; k < kSize; ++k)
        for (int c = 0; c < kColumns; ++c)
            s[c][k] = span.sums[c * kSize + k];
    // The weights and the finish in registers (or the stack): the stores of samples may alias the caller's.
    F w[(kSize + 1) / 2];
    for (int32_t k = 0; k < (kSize + 1) / 2; ++k)
        w[k] = Vector::Set(weights[k]);
    const F coveredLanes = finish.covered, halfLanes = finish.half, zeroLanes = finish.zero,
            maximumLanes = finish.maximum;
    // Row u's samples: 0 outside the buffer when checked.
    const auto load = [&](int64_t u, auto checked, F* x) __attribute__((always_inline)) {
        for (int c = 0; c < kColumns; ++c)
            x[c] = !decltype(checked)::value || (u >= 0 && u < inputHeight)
                       ? LoadSamples<kSixteen>(input + u * inputRowBytes + c * kWidth)
                       : Vector::Zero();
    };
    // Row u, its samples `x` already loaded.
    const auto stepWith = [&](int64_t u, const F* x, auto checked, auto divide, auto signless, auto clampFree)
        __attribute__((always_inline)) {
        constexpr bool kChecked = decltype(checked)::value;
        F next[kColumns][kSize];
#pragma GCC unroll 32
        for (int32_t k = 0; k < (kSize + 1) / 2; ++k) {
            for (int c = 0; c < kColumns; ++c) {
                const F p = Vector::Mul(x[c], w[k]);
                next[c][k] = k == 0 ? p : Vector::Add(s[c][k], p);
                if (kSize - 1 - k != k) next[c][kSize - 1 - k] = Vector::Add(s[c][kSize - 1 - k], p);
            }
        }
        // next[c][k] is now output u - rowOfFirstTap - k through tap k; the one through its last tap is done.
        const int64_t y = u - rowOfFirstTap - (kSize - 1);
        uint8_t* out = output + y * outputRowBytes;
        if (!kChecked) {
            for (int c = 0; c < kColumns; ++c)
                StoreSamples<kSixteen>(
                    out + c * kWidth,
                    FinishedAs<decltype(divide)::value, decltype(signless)::value, decltype(clampFree)::value>(
                        next[c][kSize - 1], coveredLanes, halfLanes, zeroLanes, maximumLanes));
        } else if (y >= 0) {
            const int64_t v = y + rowOfFirstTap;
            const int64_t first = Clamped(-v, 0, kSize);
            const int64_t last = Clamped(inputHeight - 1 - v, -1, kSize - 1);
            const float rowCovered = CoveredWeight(weights, first, last);
            for (int c = 0; c < kColumns; ++c) {
                if (first == 0 && last == kSize - 1) {
                    StoreSamples<kSixteen>(out + c * kWidth, Finished(next[c][kSize - 1], finish));
                } else if (first > last || !(rowCovered > 0.0f)) {
                    std::memset(out + c * kWidth, 0, static_cast<size_t>(kWidth));
                } else {
                    StoreSamples<kSixteen>(out + c * kWidth,
                                           Finished(next[c][kSize - 1], MakeFinish(rowCovered, noEdgeRenormalise,
                                                                                   maximum, finish.signless)));
                }
            }
        }
        // Shift: output u - rowOfFirstTap - k takes its tap k + 1 from the next row.
#pragma GCC unroll 32
        for (int32_t k = kSize - 1; k > 0; --k)
            for (int c = 0; c < kColumns; ++c)
                s[c][k] = next[c][k - 1];
    };
    const auto step = [&](int64_t u, auto checked, auto divide, auto signless, auto clampFree) {
        F x[kColumns];
        load(u, checked, x);
        stepWith(u, x, checked, divide, signless, clampFree);
    };
    const int64_t interiorBegin = Clamped((rowOfFirstTap > 0 ? rowOfFirstTap : 0) + kSize - 1, span.from, span.to);
    const int64_t interiorEnd = Clamped(inputHeight, interiorBegin, span.to);
    using Yes = std::integral_constant<bool, true>;
    using No = std::integral_constant<bool, false>;
    for (int64_t u = span.from; u < interiorBegin; ++u)
        step(u, Yes{}, No{}, No{}, No{});
    const auto interior = [&](auto divide, auto signless, auto clampFree) {
        int64_t u = interiorBegin;
        if constexpr (kAhead > 0) {
            if (interiorEnd - u > kAhead) {
                F ahead[kAhead][kColumns];
                for (int64_t d = 0; d < kAhead; ++d)
                    load(u + d, No{}, ahead[d]);
                for (; u + kAhead < interiorEnd; ++u) {
                    F x[kColumns];
                    for (int c = 0; c < kColumns; ++c)
                        x[c] = ahead[0][c];
                    for (int64_t d = 0; d + 1 < kAhead; ++d)
                        for (int c = 0; c < kColumns; ++c)
                            ahead[d][c] = ahead[d + 1][c];
                    load(u + kAhead, No{}, ahead[kAhead - 1]);
                    stepWith(u, x, No{}, divide, signless, clampFree);
                }
                for (int64_t d = 0; d < kAhead; ++d)
                    stepWith(u + d, ahead[d], No{}, divide, signless, clampFree);
                u += kAhead;
            }
        }
        for (; u < interiorEnd; ++u)
            step(u, No{}, divide, signless, clampFree);
    };
    if (finish.divide) {
        finish.clampFree ? interior(Yes{}, No{}, Yes{})
                         : (finish.signless ? interior(Yes{}, Yes{}, No{}) : interior(Yes{}, No{}, No{}));
    } else {
        finish.clampFree ? interior(No{}, No{}, Yes{})
                         : (finish.signless ? interior(No{}, Yes{}, No{}) : interior(No{}, No{}, No{}));
    }
    for (int64_t u = interiorEnd; u < span.to; ++u)
        step(u, Yes{}, No{}, No{}, No{});
#pragma GCC unroll 32
    for (int32_t k = 0; k < kSize; ++k)
        for (int c = 0; c < kColumns; ++c)
            span.sums[c * kSize + k] = s[c][k];
}

// The rolling sums of `size` taps over `columns` (1 or 2) vectors of columns, or none when the target's
// registers hold no sums that long.
template <bool kSixteen, int32_t kSize = kRollingTaps>
RollingColumnsFunction RollingColumnsFor(int32_t size, int columns = 1) {
    if constexpr (kSize == 0) {
        static_cast<void>(size);
        static_cast<void>(columns);
        return nullptr;
    } else {
        if (size != kSize) return RollingColumnsFor<kSixteen, kSize - 1>(size, columns);
        if constexpr (kSize <= Vector::kRollingPairTaps) {
            if (columns == 2) return &RollingColumns<kSixteen, kSize, 2>;
        }
        return columns == 1 ? &RollingColumns<kSixteen, kSize, 1> : nullptr;
    }
}

// Walks `vectors` vectors of columns (kLanes samples apart, at most kUnroll) down the rolling sums, pairs where
// the target's registers hold them and `pairing` asks for them, in spans of at most kRollingRows rows across all of
// them, of nearly equal lengths. The carry of the sums from one span to the next costs about as much as a few rows, so
// spans are long (measured: 64 rows were 7% slower on 7 taps than one span a tile), yet bounded, so that a very tall
// walk still finds the rows of a span cached for the next vector of columns. Pairs fetch each cache line of
// the rows once for two vectors of columns, which counts where the rows lie far apart (pass 2); along the
// packed columns of pass 1 the target chooses (Vector::kPackedPairs).
constexpr int64_t kRollingRows = 512;

template <bool kSixteen>
void RollColumns(int32_t size, int64_t vectors, const uint8_t* input, int64_t inputRowBytes, int64_t inputHeight,
                 uint8_t* output, int64_t outputRowBytes, int64_t outputHeight, int64_t rowOfFirstTap,
                 const float* weights, const Finish& finish, bool noEdgeRenormalise, bool pairing) {
    constexpr int64_t kWidth = kLanes * kSampleBytes<kSixteen>;
    const RollingColumnsFunction single = RollingColumnsFor<kSixteen>(size);
    const RollingColumnsFunction pairs = pairing ? RollingColumnsFor<kSixteen>(size, 2) : nullptr;
    F sums[kUnroll * kRollingTaps];
    for (int64_t i = 0; i < vectors * size; ++i)
        sums[i] = Vector::Zero();
    const int64_t end = rowOfFirstTap + outputHeight + size - 1;
    const int64_t spans = (end - rowOfFirstTap + kRollingRows - 1) / kRollingRows;
    const int64_t spanRows = (end - rowOfFirstTap + spans - 1) / spans;
    for (int64_t from = rowOfFirstTap; from < end; from += spanRows) {
        const int64_t to = Smaller(from + spanRows, end);
        for (int64_t v = 0; v < vectors;) {
            const bool pair = pairs != nullptr && v + 1 < vectors;
            (pair ? pairs : single)(input + v * kWidth, inputRowBytes, inputHeight, output + v * kWidth, outputRowBytes,
                                    rowOfFirstTap, weights, finish, noEdgeRenormalise, {from, to, sums + v * size});
            v += pair ? 2 : 1;
        }
    }
}

template <bool kSixteen>
void ConvolveColumnsOf(const uint8_t* input, int32_t inputRowBytes, int32_t inputHeight, uint8_t* output,
                       int32_t outputRowBytes, int32_t outputHeight, int32_t yOffset, int32_t firstSampleColumn,
                       int32_t sampleColumnCount, SampleType type, const float* weights, int32_t size,
                       int32_t firstOffset, bool noEdgeRenormalise) {
    constexpr int64_t kBytes = kSampleBytes<kSixteen>;
    const float maximum = kSixteen ? 65535.0f : 255.0f;
    const float covered = CoveredWeight(weights, 0, size - 1);
    const int64_t widest = StripWidth(1, size, kStrip);
    if (widest == 0 || !(covered > 0.0f) || sampleColumnCount <= 0) {
        PlainColumns(input, inputRowBytes, inputHeight, output, outputRowBytes, outputHeight, yOffset,
                     firstSampleColumn, sampleColumnCount, type, weights, size, firstOffset, noEdgeRenormalise);
        return;
    }
    const Finish finish = PlainFinish<kSixteen>(weights, size, covered, noEdgeRenormalise);
    const int64_t end = int64_t{firstSampleColumn} + sampleColumnCount;
    int64_t begin = firstSampleColumn;
    const bool mirrored = Mirrored(weights, size);
    const RollingColumnsFunction rolling = mirrored ? RollingColumnsFor<kSixteen>(size) : nullptr;
    if (rolling != nullptr) {
        for (; begin + kLanes <= end;) {
            const int64_t vectors = Smaller(kUnroll, (end - begin) / kLanes);
            RollColumns<kSixteen>(size, vectors, input + begin * kBytes, inputRowBytes, inputHeight,
                                  output + begin * kBytes, outputRowBytes, outputHeight, int64_t{yOffset} + firstOffset,
                                  weights, finish, noEdgeRenormalise, true);
            begin += vectors * kLanes;
        }
        if (begin == end) return;
    }
    // As few strips as the widest allows, of nearly equal widths in whole vectors: a narrow last strip would run
    // the tap loop's short groups, which are slower per column.
    const int64_t strips = (end - begin + widest - 1) / widest;
    const int64_t strip = Smaller(widest, ((end - begin + strips - 1) / strips + kLanes - 1) / kLanes * kLanes);
    // A block of scratch rows holds one strip of consecutive input rows as floats.
    alignas(64) float block[kScratchFloats];
    ForEachBlock(
        outputHeight, inputHeight, begin, end, strip, kScratchFloats / strip, size, int64_t{yOffset} + firstOffset,
        [&](int64_t inputRow, int64_t r, int64_t column, int64_t width) {
            float* row = block + r * strip;
            ConvertSamples<kSixteen>(input + inputRow * inputRowBytes + column * kBytes, width, row);
            ZeroFloats(row + width, strip - width);
        },
        [&](int64_t y, int64_t rows, int64_t first, int64_t last, int64_t r, int64_t column, int64_t width) {
            uint8_t* out = output + y * outputRowBytes + column * kBytes;
            if (rows > 1) {
                TapRows<kSixteen>(block + r * strip, width, strip, weights, size, finish, out, rows, outputRowBytes);
                return;
            }
            // Near the top and bottom only the covered taps are taken, with their own covered weight; a row
            // that covers none (or no weight) is 0.
            const float rowCovered = first == 0 && last == size - 1 ? covered : CoveredWeight(weights, first, last);
            if (first > last || !(rowCovered > 0.0f)) {
                std::memset(out, 0, static_cast<size_t>(width * kBytes));
            } else if (rowCovered == covered) {
                // The call's own finish, not a copy of it: a copy is stored in pieces that the tap loop's
                // vector loads of it then wait for.
                TapSamples<kSixteen>(block + r * strip, width, strip, weights + first,
                                     static_cast<int32_t>(last - first + 1), finish, out, nullptr);
            } else {
                TapSamples<kSixteen>(block + r * strip, width, strip, weights + first,
                                     static_cast<int32_t>(last - first + 1),
                                     MakeFinish(rowCovered, noEdgeRenormalise, maximum, finish.signless), out, nullptr);
            }
        });
}
