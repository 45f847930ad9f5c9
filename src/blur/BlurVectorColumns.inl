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
// scratch row r; then `taps(y, first, last, r, column, width)` computes output row y from its covered taps
// first..last (none when first > last), the first of them in scratch row r. The outputs of a block share its
// rows; the next block converts again the size - 1 rows they overlap by.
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
            for (int64_t y = top; y < bottom; ++y) {
                const int64_t u = y + rowOfFirstTap;
                const int64_t first = Clamped(-u, 0, size);
                const int64_t last = Clamped(inputHeight - 1 - u, -1, size - 1);
                taps(y, first, last, u + first - firstRow, column, width);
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

using RollingColumnsFunction = void (*)(const uint8_t* input, int64_t inputRowBytes, int64_t inputHeight,
                                        uint8_t* output, int64_t outputRowBytes, int64_t outputHeight,
                                        int64_t rowOfFirstTap, const float* weights, const Finish& finish,
                                        bool noEdgeRenormalise);

// Every weight finite (a 0 product is then 0) and equal, bit for bit, to its mirror's.
bool Mirrored(const float* weights, int32_t size) {
    for (int32_t i = 0; i < size; ++i) {
        if (!(weights[i] - weights[i] == 0.0f)) return false;
        if (std::memcmp(&weights[i], &weights[size - 1 - i], sizeof(float)) != 0) return false;
    }
    return true;
}

template <bool kSixteen, int32_t kSize>
void RollingColumns(const uint8_t* input, int64_t inputRowBytes, int64_t inputHeight, uint8_t* output,
                    int64_t outputRowBytes, int64_t outputHeight, int64_t rowOfFirstTap, const float* weights,
                    const Finish& finish, bool noEdgeRenormalise) {
    constexpr int64_t kBytes = kSampleBytes<kSixteen>;
    const float maximum = kSixteen ? 65535.0f : 255.0f;
    F s[kSize];
#pragma GCC unroll 32
    for (int32_t k = 0; k < kSize; ++k)
        s[k] = Vector::Zero();
    const int64_t end = rowOfFirstTap + outputHeight + kSize - 1;
    for (int64_t u = rowOfFirstTap; u < end; ++u) {
        const F x = u >= 0 && u < inputHeight ? LoadSamples<kSixteen>(input + u * inputRowBytes) : Vector::Zero();
        F next[kSize];
#pragma GCC unroll 32
        for (int32_t k = 0; k < (kSize + 1) / 2; ++k) {
            const F p = Vector::Mul(x, Vector::Set(weights[k]));
            next[k] = k == 0 ? p : Vector::Add(s[k], p);
            if (kSize - 1 - k != k) next[kSize - 1 - k] = Vector::Add(s[kSize - 1 - k], p);
        }
        // next[k] is now output u - rowOfFirstTap - k through tap k; the one through its last tap is done.
        const int64_t y = u - rowOfFirstTap - (kSize - 1);
        if (y >= 0) {
            const int64_t v = y + rowOfFirstTap;
            const int64_t first = Clamped(-v, 0, kSize);
            const int64_t last = Clamped(inputHeight - 1 - v, -1, kSize - 1);
            uint8_t* out = output + y * outputRowBytes;
            if (first == 0 && last == kSize - 1) {
                StoreSamples<kSixteen>(out, Finished(next[kSize - 1], finish));
            } else {
                const float rowCovered = CoveredWeight(weights, first, last);
                if (first > last || !(rowCovered > 0.0f)) {
                    std::memset(out, 0, static_cast<size_t>(kLanes * kBytes));
                } else {
                    StoreSamples<kSixteen>(out, Finished(next[kSize - 1], MakeFinish(rowCovered, noEdgeRenormalise,
                                                                                     maximum, finish.signless)));
                }
            }
        }
        // Shift: output u - rowOfFirstTap - k takes its tap k + 1 from the next row.
#pragma GCC unroll 32
        for (int32_t k = kSize - 1; k > 0; --k)
            s[k] = next[k - 1];
    }
}

// The rolling sums of `size` taps, or none when the target's registers hold no sums that long.
template <bool kSixteen, int32_t kSize = kRollingTaps>
RollingColumnsFunction RollingColumnsFor(int32_t size) {
    if constexpr (kSize == 0) {
        static_cast<void>(size);
        return nullptr;
    } else {
        return size == kSize ? &RollingColumns<kSixteen, kSize> : RollingColumnsFor<kSixteen, kSize - 1>(size);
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
    const int64_t strip = StripWidth(1, size, kStrip);
    if (strip == 0 || !(covered > 0.0f) || sampleColumnCount <= 0) {
        PlainColumns(input, inputRowBytes, inputHeight, output, outputRowBytes, outputHeight, yOffset,
                     firstSampleColumn, sampleColumnCount, type, weights, size, firstOffset, noEdgeRenormalise);
        return;
    }
    const Finish finish = MakeFinish(covered, noEdgeRenormalise, maximum, Signless(weights, size));
    const int64_t end = int64_t{firstSampleColumn} + sampleColumnCount;
    int64_t begin = firstSampleColumn;
    const RollingColumnsFunction rolling = Mirrored(weights, size) ? RollingColumnsFor<kSixteen>(size) : nullptr;
    if (rolling != nullptr) {
        for (; begin + kLanes <= end; begin += kLanes)
            rolling(input + begin * kBytes, inputRowBytes, inputHeight, output + begin * kBytes, outputRowBytes,
                    outputHeight, int64_t{yOffset} + firstOffset, weights, finish, noEdgeRenormalise);
        if (begin == end) return;
    }
    // A block of scratch rows holds one strip of consecutive input rows as floats.
    alignas(64) float block[kScratchFloats];
    ForEachBlock(
        outputHeight, inputHeight, begin, end, strip, kScratchFloats / strip, size, int64_t{yOffset} + firstOffset,
        [&](int64_t inputRow, int64_t r, int64_t column, int64_t width) {
            float* row = block + r * strip;
            ConvertSamples<kSixteen>(input + inputRow * inputRowBytes + column * kBytes, width, row);
            ZeroFloats(row + width, strip - width);
        },
        [&](int64_t y, int64_t first, int64_t last, int64_t r, int64_t column, int64_t width) {
            uint8_t* out = output + y * outputRowBytes + column * kBytes;
            // Near the top and bottom only the covered taps are taken, with their own covered weight; a row
            // that covers none (or no weight) is 0.
            const float rowCovered = first == 0 && last == size - 1 ? covered : CoveredWeight(weights, first, last);
            if (first > last || !(rowCovered > 0.0f)) {
                std::memset(out, 0, static_cast<size_t>(width * kBytes));
            } else {
                TapSamples<kSixteen>(
                    block + r * strip, width, strip, weights + first, static_cast<int32_t>(last - first + 1),
                    rowCovered == covered ? finish
                                          : MakeFinish(rowCovered, noEdgeRenormalise, maximum, finish.signless),
                    out, nullptr);
            }
        });
}
