// Part of the blur's vector body (BlurVector.inl): pass 1 and pass 2 of the mask-weighted blur, with the
// masked rolling sums of mirrored kernels.

template <bool kSixteen, int kChannels>
void ConvolveRowMaskedOf(const uint8_t* inputRow, const uint8_t* inputMaskRow, int32_t inputWidth, uint8_t* outputRow,
                         uint8_t* outputMaskRow, int32_t outputWidth, int32_t xOffset, SampleType type,
                         const float* weights, int32_t size, int32_t firstOffset, bool noEdgeRenormalise) {
    constexpr int64_t kBytesPerPixel = kSampleBytes<kSixteen> * kChannels;
    const int64_t lastOffset = int64_t{firstOffset} + size - 1;
    const int64_t lo = Clamped(-int64_t{xOffset} - firstOffset, 0, outputWidth);
    const int64_t hi = Clamped(int64_t{inputWidth} - xOffset - lastOffset, lo, outputWidth);
    // Planes of `stride` floats: a chunk of outputs needs its own width, the taps' reach and a vector's slack.
    const int64_t stride = kScratchFloats / (kChannels + 1) / kLanes * kLanes;
    const int64_t chunk = (stride - (size - 1) - kLanes) / kLanes * kLanes;
    const float covered = CoveredWeight(weights, 0, size - 1);
    if (chunk < kLanes || !(covered > 0.0f)) {
        PlainRowMasked(inputRow, inputMaskRow, inputWidth, outputRow, outputMaskRow, outputWidth, xOffset, kChannels,
                       type, weights, size, firstOffset, noEdgeRenormalise);
        return;
    }
    const MaskedFinish finish =
        MakeMaskedFinish(covered, noEdgeRenormalise, kSixteen ? 65535.0f : 255.0f, FiniteSignless(weights, size));
    RowEdges edges{0, 1, int64_t{xOffset} + firstOffset, inputWidth, size, lo, hi};
    alignas(64) float scratch[kScratchFloats];
    for (int64_t begin = 0; begin < outputWidth; begin += chunk) {
        const int64_t count = Smaller(chunk, outputWidth - begin);
        // Input pixels [from, from + inputs) with a vector's slack; those outside the row read mask 0.
        const int64_t from = begin + edges.firstTapPixel;
        const int64_t inputs = count + size - 1;
        const int64_t inside = Clamped(-from, 0, inputs);
        const int64_t insideEnd = Clamped(int64_t{inputWidth} - from, inside, inputs);
        for (int c = 0; c <= kChannels; ++c) {
            ZeroFloats(scratch + c * stride, inside);
            ZeroFloats(scratch + c * stride + insideEnd, inputs - insideEnd + kLanes);
        }
        ConvertPixels<kSixteen, kChannels>(inputRow + (from + inside) * kBytesPerPixel, inputMaskRow + from + inside,
                                           insideEnd - inside, scratch + inside, stride);
        edges.firstOutput = begin;
        // A group's taps read the mask plane from its first pixel on, over the group and the kernel's reach;
        // the plane's slack (zeros) covers the rounding up to whole vectors.
        const auto transparent = [&](int64_t j) { return AllTransparent(scratch + j, kMaskedGroup + size - 1); };
        MaskedTapPixels<kSixteen, kChannels>(scratch, stride, 1, count, weights, size, finish,
                                             outputRow + begin * kBytesPerPixel, outputMaskRow + begin, &edges,
                                             transparent);
    }
}

// Pass 2 of a mirrored kernel with finite weights of at least 0, one vector of pixel columns at a time
// straight down the buffer. Row u gives each output that reaches it through tap k its products h = m x w(k)
// and p[c] x h, and tap k and tap size - 1 - k weigh the same, so each product serves two outputs. The open
// outputs (those whose taps have begun and not ended) keep their sums in a rotation of `size` slots; row u
// reaches output u - rowOfFirstTap - k through tap k, so each output takes its taps in tap order, and the
// one that took its last tap is finished and its slot starts the next output. A row outside the buffer, or
// one whose mask is 0 in every lane, has only products of 0, which leave every sum as it is: it is skipped.
// The sums start at 0, and 0 + x is x. Edge outputs finish with the covered weight of their covered taps, as
// the tap loop does.
constexpr int32_t kMaskedRollingTaps = 63;

template <bool kSixteen, int kChannels>
void MaskedRollingColumns(const uint8_t* input, int64_t inputRowBytes, const uint8_t* inputMask,
                          int64_t inputMaskRowBytes, int64_t inputHeight, uint8_t* output, int64_t outputRowBytes,
                          uint8_t* outputMask, int64_t outputMaskRowBytes, int64_t outputHeight, int64_t rowOfFirstTap,
                          const float* weights, int32_t size, const MaskedFinish& finish, bool noEdgeRenormalise,
                          float colourMaximum) {
    constexpr int kPlanes = kChannels + 1;  // SWM, then the channels' sums
    F open[kMaskedRollingTaps][kPlanes];
    for (int32_t slot = 0; slot < size; ++slot)
        for (int c = 0; c < kPlanes; ++c)
            open[slot][c] = Vector::Zero();
    const int64_t end = rowOfFirstTap + outputHeight + size - 1;
    // The slot of output u - rowOfFirstTap, the one whose first tap is in row u.
    int32_t newest = 0;
    for (int64_t u = rowOfFirstTap; u < end; ++u, newest = newest + 1 == size ? 0 : newest + 1) {
        if (u >= 0 && u < inputHeight) {
            const F m = LoadSamples<false>(inputMask + u * inputMaskRowBytes);
            if (!Vector::None(Vector::Greater(m, finish.zero))) {
                F p[kChannels];
                PixelsToPlanes<kSixteen, kChannels>(input + u * inputRowBytes, p);
                // Output u - rowOfFirstTap - k takes tap k here; its slot lies k before the newest one's.
                for (int32_t k = 0; k <= (size - 1) / 2; ++k) {
                    const F h = Vector::Mul(m, Vector::Set(weights[k]));
                    F q[kChannels];
                    for (int c = 0; c < kChannels; ++c)
                        q[c] = Vector::Mul(p[c], h);
                    const auto add = [&](int32_t tap) {
                        F* sums = open[newest >= tap ? newest - tap : newest - tap + size];
                        sums[0] = Vector::Add(sums[0], h);
                        for (int c = 0; c < kChannels; ++c)
                            sums[c + 1] = Vector::Add(sums[c + 1], q[c]);
                    };
                    add(k);
                    if (size - 1 - k != k) add(size - 1 - k);
                }
            }
        }
        // Output y has taken its last tap: it is finished (when it is one of the buffer's), and its slot is
        // cleared for output y + size, whose first tap is in the next row.
        const int64_t y = u - rowOfFirstTap - (size - 1);
        F* sums = open[newest + 1 == size ? 0 : newest + 1];
        if (y >= 0) {
            const int64_t v = y + rowOfFirstTap;
            const int64_t first = Clamped(-v, 0, size);
            const int64_t last = Clamped(inputHeight - 1 - v, -1, size - 1);
            const auto store = [&](const MaskedFinish& f) {
                StoreMaskedPixels<kSixteen, kChannels>(output + y * outputRowBytes, outputMask + y * outputMaskRowBytes,
                                                       kLanes, sums + 1, sums[0], f.covered, f.divide, f);
            };
            if (first == 0 && last == size - 1) {
                store(finish);
            } else if (first <= last) {
                const float rowCovered = CoveredWeight(weights, first, last);
                if (rowCovered > 0.0f)
                    store(MakeMaskedFinish(rowCovered, noEdgeRenormalise, colourMaximum, finish.signless));
            }
        }
        for (int c = 0; c < kPlanes; ++c)
            sums[c] = Vector::Zero();
    }
}

template <bool kSixteen, int kChannels>
void ConvolveColumnsMaskedOf(const uint8_t* input, int32_t inputRowBytes, const uint8_t* inputMask,
                             int32_t inputMaskRowBytes, int32_t inputHeight, uint8_t* output, int32_t outputRowBytes,
                             uint8_t* outputMask, int32_t outputMaskRowBytes, int32_t outputHeight, int32_t yOffset,
                             int32_t firstColumn, int32_t columnCount, SampleType type, const float* weights,
                             int32_t size, int32_t firstOffset, bool noEdgeRenormalise) {
    constexpr int64_t kBytesPerPixel = kSampleBytes<kSixteen> * kChannels;
    const float colourMaximum = kSixteen ? 65535.0f : 255.0f;
    const float covered = CoveredWeight(weights, 0, size - 1);
    const int64_t strip = StripWidth(kChannels + 1, size, 4 * kLanes);
    if (strip == 0 || !(covered > 0.0f) || columnCount <= 0) {
        PlainColumnsMasked(input, inputRowBytes, inputMask, inputMaskRowBytes, inputHeight, output, outputRowBytes,
                           outputMask, outputMaskRowBytes, outputHeight, yOffset, firstColumn, columnCount, kChannels,
                           type, weights, size, firstOffset, noEdgeRenormalise);
        return;
    }
    const MaskedFinish finish =
        MakeMaskedFinish(covered, noEdgeRenormalise, colourMaximum, FiniteSignless(weights, size));
    int64_t begin = firstColumn;
    const int64_t end = int64_t{firstColumn} + columnCount;
    if (finish.signless && size <= kMaskedRollingTaps && Mirrored(weights, size)) {
        for (; begin + kLanes <= end; begin += kLanes)
            MaskedRollingColumns<kSixteen, kChannels>(
                input + begin * kBytesPerPixel, inputRowBytes, inputMask + begin, inputMaskRowBytes, inputHeight,
                output + begin * kBytesPerPixel, outputRowBytes, outputMask + begin, outputMaskRowBytes, outputHeight,
                int64_t{yOffset} + firstOffset, weights, size, finish, noEdgeRenormalise, colourMaximum);
        if (begin == end) return;
    }
    // Each scratch row holds the strip's planes, `strip` floats each, mask first.
    alignas(64) float block[kScratchFloats];
    const int64_t rowFloats = (kChannels + 1) * strip;
    // Per scratch row, a bit for each vector of the strip whose mask values are not all 0. A strip has at
    // most four vectors, and a row at least two vectors' floats.
    uint8_t opaque[kScratchFloats / (2 * kLanes)];
    ForEachBlock(
        outputHeight, inputHeight, begin, end, strip, kScratchFloats / rowFloats, size, int64_t{yOffset} + firstOffset,
        [&](int64_t inputRow, int64_t r, int64_t column, int64_t width) {
            float* row = block + r * rowFloats;
            ConvertPixels<kSixteen, kChannels>(input + inputRow * inputRowBytes + column * kBytesPerPixel,
                                               inputMask + inputRow * inputMaskRowBytes + column, width, row, strip);
            for (int c = 0; c <= kChannels; ++c)
                ZeroFloats(row + c * strip + width, strip - width);
            uint8_t vectors = 0;
            for (int64_t v = 0; v * kLanes < strip; ++v)
                if (!AllTransparent(row + v * kLanes, kLanes)) vectors = static_cast<uint8_t>(vectors | (1u << v));
            opaque[r] = vectors;
        },
        [&](int64_t firstY, int64_t rows, int64_t first, int64_t last, int64_t firstR, int64_t column, int64_t width) {
            for (int64_t y = firstY, r = firstR; y < firstY + rows; ++y, ++r) {
                // Near the top and bottom only the covered taps are taken, with their own SW; a row that covers
                // none (or no weight) is not written.
                const float rowCovered = first == 0 && last == size - 1 ? covered : CoveredWeight(weights, first, last);
                if (first > last || !(rowCovered > 0.0f)) continue;
                // A group is transparent when none of the rows its taps read has an opaque mask in its vectors.
                unsigned seen = 0;
                for (int64_t i = r; i <= r + (last - first); ++i)
                    seen |= opaque[i];
                const auto transparent = [seen](int64_t j) {
                    return (seen & (((1u << kMaskedUnroll) - 1) << (j / kLanes))) == 0;
                };
                MaskedTapPixels<kSixteen, kChannels>(
                    block + r * rowFloats, strip, rowFloats, width, weights + first,
                    static_cast<int32_t>(last - first + 1),
                    rowCovered == covered
                        ? finish
                        : MakeMaskedFinish(rowCovered, noEdgeRenormalise, colourMaximum, finish.signless),
                    output + y * outputRowBytes + column * kBytesPerPixel, outputMask + y * outputMaskRowBytes + column,
                    nullptr, transparent);
            }
        });
}
