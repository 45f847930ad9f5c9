// Part of the blur's vector body (BlurVector.inl): pass 1 of the plain blur, along a row, or along kLanes
// rows at once turned into columns where the target transposes bytes.

template <bool kSixteen>
void ConvolveRowOf(const uint8_t* inputRow, int32_t inputWidth, uint8_t* outputRow, int32_t outputWidth,
                   int32_t xOffset, int32_t channels, SampleType type, const float* weights, int32_t size,
                   int32_t firstOffset, bool noEdgeRenormalise) {
    constexpr int64_t kBytes = kSampleBytes<kSixteen>;
    const int64_t lastOffset = int64_t{firstOffset} + size - 1;
    // Output pixel x has all its taps inside when x + xOffset + firstOffset >= 0 and
    // x + xOffset + lastOffset < inputWidth: the interior [lo, hi).
    const int64_t lo = Clamped(-int64_t{xOffset} - firstOffset, 0, outputWidth);
    const int64_t hi = Clamped(int64_t{inputWidth} - xOffset - lastOffset, lo, outputWidth);
    const int64_t reach = int64_t{size - 1} * channels;  // floats the taps of one output read past it
    const int64_t chunk = (kScratchFloats - reach - kLanes) / kLanes * kLanes;
    const float covered = CoveredWeight(weights, 0, size - 1);
    if (chunk < kLanes || !(covered > 0.0f)) {
        PlainRow(inputRow, inputWidth, outputRow, outputWidth, xOffset, channels, type, weights, size, firstOffset,
                 noEdgeRenormalise);
        return;
    }
    const Finish finish = MakeFinish(covered, noEdgeRenormalise, kSixteen ? 65535.0f : 255.0f, Signless(weights, size));
    RowEdges edges{0, channels, int64_t{xOffset} + firstOffset, inputWidth, size, lo * channels, hi * channels};
    alignas(64) float scratch[kScratchFloats];
    // Output sample s of pixel x, channel c, has tap k at input sample s + (xOffset + firstOffset + k) * channels.
    const int64_t end = int64_t{outputWidth} * channels;
    for (int64_t begin = 0; begin < end; begin += chunk) {
        const int64_t count = Smaller(chunk, end - begin);
        FillLine<kSixteen>(inputRow, int64_t{inputWidth} * channels, begin + edges.firstTapPixel * channels,
                           count + reach, scratch);
        edges.firstOutput = begin;
        TapSamples<kSixteen>(scratch, count, channels, weights, size, finish, outputRow + begin * kBytes, &edges);
    }
}

// Pass 1 of 8-bit rows, kLanes of them at once where the target turns rows into columns, so that each input
// sample's kLanes rows are one vector: a mirrored short kernel then runs each channel's samples (a pixel apart)
// down the rolling sums of pass 2; any other kernel takes the tap loop over those vectors, whose every load is a
// whole aligned vector, where along a row most loads straddle two cache lines. The outputs are turned back into
// rows. False where this does not apply.
constexpr int64_t kTransposedColumns = 16384 / kLanes;  // samples per row, 16 KiB of stack each way
constexpr int64_t kTransposedFloats = 4096;             // floats of the tap loop's scratch, 16 KiB

// The tap loop over `inputs` transposed samples into `outputs`, output sample s taking its tap k at input sample
// s + firstTapSample + k * channels; a chunk of outputs at a time, their inputs converted into scratch, 0 outside.
void TransposedTaps(const uint8_t* in, int64_t inputs, uint8_t* out, int64_t outputs, int32_t channels,
                    int64_t firstTapSample, const float* weights, int32_t size, const Finish& finish, RowEdges edges) {
    alignas(64) float scratch[kTransposedFloats];
    const int64_t reach = int64_t{size - 1} * channels;
    const int64_t chunk = kTransposedFloats / kLanes - reach;
    for (int64_t begin = 0; begin < outputs; begin += chunk) {
        const int64_t count = Smaller(chunk, outputs - begin);
        for (int64_t i = 0; i < count + reach; ++i) {
            const int64_t sample = begin + firstTapSample + i;
            Vector::Store(scratch + i * kLanes,
                          sample >= 0 && sample < inputs ? LoadSamples<false>(in + sample * kLanes) : Vector::Zero());
        }
        edges.firstOutput = begin * kLanes;
        TapSamples<false>(scratch, count * kLanes, int64_t{channels} * kLanes, weights, size, finish,
                          out + begin * kLanes, &edges);
    }
}

template <class V = Vector>
bool TransposedRows(const uint8_t* input, int32_t inputRowBytes, int32_t rows, int32_t inputWidth, uint8_t* output,
                    int32_t outputRowBytes, int32_t outputWidth, int32_t xOffset, int32_t channels, SampleType type,
                    const float* weights, int32_t size, int32_t firstOffset, bool noEdgeRenormalise) {
    if constexpr (!V::kTransposesRows) {
        return false;
    } else {
        const int64_t inputs = int64_t{inputWidth} * channels;
        const int64_t outputs = int64_t{outputWidth} * channels;
        if (rows != kLanes || type != SampleType::k8Bit || channels > kUnroll || inputs > kTransposedColumns ||
            outputs > kTransposedColumns)
            return false;
        const float covered = CoveredWeight(weights, 0, size - 1);
        if (!(covered > 0.0f) || kTransposedFloats / kLanes - int64_t{size - 1} * channels < kUnroll) return false;
        const bool rolling = Mirrored(weights, size) && RollingColumnsFor<false>(size) != nullptr;
        const Finish finish = MakeFinish(covered, noEdgeRenormalise, 255.0f, Signless(weights, size));
        alignas(64) uint8_t in[kTransposedColumns * kLanes];
        alignas(64) uint8_t out[kTransposedColumns * kLanes];
        V::RowsToColumns(input, inputRowBytes, inputs, in);
        // The last block of columns is read back whole.
        const int64_t rounded = (outputs + V::kColumnBlock - 1) / V::kColumnBlock * V::kColumnBlock;
        std::memset(out + outputs * kLanes, 0, static_cast<size_t>((rounded - outputs) * kLanes));
        const int64_t pixelBytes = int64_t{channels} * kLanes;
        const int64_t firstTapPixel = int64_t{xOffset} + firstOffset;
        if (rolling) {
            // The channels of a pixel are neighbouring vectors of columns here.
            RollColumns<false>(size, channels, in, pixelBytes, inputWidth, out, pixelBytes, outputWidth, firstTapPixel,
                               weights, finish, noEdgeRenormalise);
        } else {
            // Output pixel x covers every tap for x in [lo, hi), as along a row; the lanes of a vector are rows of
            // one output sample, kLanes x channels of them a pixel.
            const int64_t lastOffset = int64_t{firstOffset} + size - 1;
            const int64_t lo = Clamped(-int64_t{xOffset} - firstOffset, 0, outputWidth);
            const int64_t hi = Clamped(int64_t{inputWidth} - xOffset - lastOffset, lo, outputWidth);
            const RowEdges edges{0, pixelBytes, firstTapPixel, inputWidth, size, lo * pixelBytes, hi * pixelBytes};
            TransposedTaps(in, inputs, out, outputs, channels, firstTapPixel * channels, weights, size, finish, edges);
        }
        V::ColumnsToRows(out, outputs, output, outputRowBytes);
        return true;
    }
}
