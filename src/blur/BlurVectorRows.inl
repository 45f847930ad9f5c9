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
    const Finish finish = PlainFinish<kSixteen>(weights, size, covered, noEdgeRenormalise);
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

// Pass 1 of kLanes rows at once where the target turns rows of their depth into columns, so that each input
// sample's kLanes rows are one vector: a mirrored short kernel over 8-bit rows then runs each channel's samples (a
// pixel apart) down the rolling sums of pass 2; any other kernel takes the tap loop over those vectors, whose every
// load is a whole aligned vector, where along a row most loads straddle two cache lines. The outputs are turned back
// into rows. False where this does not apply.
constexpr int64_t kTransposedBytes = 16384;  // of a call's samples turned into columns, each way
constexpr int64_t kTransposedFloats = 4096;  // floats of the tap loop's scratch, 16 KiB

// The tap loop over `inputs` transposed samples into `outputs`, output sample s taking its tap k at input sample
// s + firstTapSample + k * channels; a chunk of outputs at a time, their inputs converted into scratch, 0 outside.
template <bool kSixteen>
void TransposedTaps(const uint8_t* in, int64_t inputs, uint8_t* out, int64_t outputs, int32_t channels,
                    int64_t firstTapSample, const float* weights, int32_t size, const Finish& finish, RowEdges edges) {
    constexpr int64_t kColumnBytes = kLanes * kSampleBytes<kSixteen>;
    alignas(64) float scratch[kTransposedFloats];
    const int64_t reach = int64_t{size - 1} * channels;
    const int64_t chunk = kTransposedFloats / kLanes - reach;
    for (int64_t begin = 0; begin < outputs; begin += chunk) {
        const int64_t count = Smaller(chunk, outputs - begin);
        // Scratch position i holds input sample first + i: those in [from, to) lie inside.
        const int64_t first = begin + firstTapSample;
        const int64_t from = Clamped(-first, 0, count + reach);
        const int64_t to = Clamped(inputs - first, from, count + reach);
        for (int64_t i = 0; i < from; ++i)
            Vector::Store(scratch + i * kLanes, Vector::Zero());
        for (int64_t i = from; i < to; ++i)
            Vector::Store(scratch + i * kLanes, LoadSamples<kSixteen>(in + (first + i) * kColumnBytes));
        for (int64_t i = to; i < count + reach; ++i)
            Vector::Store(scratch + i * kLanes, Vector::Zero());
        edges.firstOutput = begin * kLanes;
        TapSamples<kSixteen>(scratch, count * kLanes, int64_t{channels} * kLanes, weights, size, finish,
                             out + begin * kColumnBytes, &edges);
    }
}

// 16-bit rows of 8 turned straight into float columns (the target turns and converts them in registers), all
// of a call's inputs at once with the zeros its taps read outside them, so that the tap loop reads them
// where they were converted. False where they do not fit.
constexpr int64_t kFloatColumns = 1088;  // 34 KiB of floats

template <class V>
[[gnu::noinline]] bool FloatColumnTaps(const uint8_t* input, int64_t inputRowBytes, int64_t inputs, uint8_t* out,
                                       int64_t outputs, int32_t channels, int64_t firstTapSample, const float* weights,
                                       int32_t size, const Finish& finish, const RowEdges& edges) {
    constexpr int64_t kBlock = V::kColumnBlock16;
    const int64_t reach = int64_t{size - 1} * channels;
    // Column i of the buffer holds input sample i - lead.
    const int64_t lead = firstTapSample < 0 ? -firstTapSample : 0;
    const int64_t converted = (inputs + kBlock - 1) / kBlock * kBlock;
    const int64_t read = outputs + firstTapSample + reach;  // one past the last input sample the taps read
    const int64_t total = lead + (read > converted ? read : converted);
    if (total > kFloatColumns) return false;
    alignas(64) float columns[kFloatColumns * kLanes];
    for (int64_t i = 0; i < lead; ++i)
        Vector::Store(columns + i * kLanes, Vector::Zero());
    V::RowsToFloatColumns16(input, inputRowBytes, inputs, columns + lead * kLanes);
    for (int64_t i = lead + converted; i < total; ++i)
        Vector::Store(columns + i * kLanes, Vector::Zero());
    TapSamples<true>(columns + (lead + firstTapSample) * kLanes, outputs * kLanes, int64_t{channels} * kLanes, weights,
                     size, finish, out, &edges);
    return true;
}

// The target's turns of rows of one depth into columns and back.
template <class V, bool kSixteen>
struct RowTurns {
    static constexpr bool kExists = kSixteen ? V::kTransposesRows16 : V::kTransposesRows;
    static constexpr int64_t Block() {
        if constexpr (kSixteen) {
            return V::kColumnBlock16;
        } else {
            return V::kColumnBlock;
        }
    }
    static void ToColumns(const uint8_t* rows, int64_t rowBytes, int64_t count, uint8_t* columns) {
        if constexpr (kSixteen) {
            V::RowsToColumns16(rows, rowBytes, count, columns);
        } else {
            V::RowsToColumns(rows, rowBytes, count, columns);
        }
    }
    static void ToRows(const uint8_t* columns, int64_t count, uint8_t* rows, int64_t rowBytes) {
        if constexpr (kSixteen) {
            V::ColumnsToRows16(columns, count, rows, rowBytes);
        } else {
            V::ColumnsToRows(columns, count, rows, rowBytes);
        }
    }
};

// Rows turned into columns of samples, then down the rolling sums or the tap loop. Out of line, so that its
// buffer and FloatColumnTaps' are never on the stack at once.
template <bool kSixteen, class Turns>
[[gnu::noinline]] void TurnedTaps(const uint8_t* input, int64_t inputRowBytes, int64_t inputs, uint8_t* out,
                                  int64_t outputs, int64_t inputWidth, int64_t outputWidth, int32_t channels,
                                  int64_t firstTapPixel, bool rolling, const float* weights, int32_t size,
                                  const Finish& finish, bool noEdgeRenormalise, const RowEdges& edges) {
    constexpr int64_t kColumnBytes = kLanes * kSampleBytes<kSixteen>;  // a sample's kLanes rows
    alignas(64) uint8_t in[kTransposedBytes];
    Turns::ToColumns(input, inputRowBytes, inputs, in);
    if (rolling) {
        // The channels of a pixel are neighbouring vectors of columns here.
        const int64_t pixelBytes = int64_t{channels} * kColumnBytes;
        RollColumns<kSixteen>(size, channels, in, pixelBytes, inputWidth, out, pixelBytes, outputWidth, firstTapPixel,
                              weights, finish, noEdgeRenormalise, Vector::kPackedPairs);
    } else {
        TransposedTaps<kSixteen>(in, inputs, out, outputs, channels, firstTapPixel * channels, weights, size, finish,
                                 edges);
    }
}

template <class V, bool kSixteen>
bool TransposedRowsOf(const uint8_t* input, int32_t inputRowBytes, int32_t inputWidth, uint8_t* output,
                      int32_t outputRowBytes, int32_t outputWidth, int32_t xOffset, int32_t channels,
                      const float* weights, int32_t size, int32_t firstOffset, bool noEdgeRenormalise) {
    using Turns = RowTurns<V, kSixteen>;
    constexpr int64_t kColumnBytes = kLanes * kSampleBytes<kSixteen>;  // a sample's kLanes rows
    const int64_t inputs = int64_t{inputWidth} * channels;
    const int64_t outputs = int64_t{outputWidth} * channels;
    const auto roundedUp = [](int64_t count) { return (count + Turns::Block() - 1) / Turns::Block() * Turns::Block(); };
    if (channels > kUnroll || roundedUp(inputs) * kColumnBytes > kTransposedBytes ||
        roundedUp(outputs) * kColumnBytes > kTransposedBytes)
        return false;
    const float covered = CoveredWeight(weights, 0, size - 1);
    if (!(covered > 0.0f) || kTransposedFloats / kLanes - int64_t{size - 1} * channels < kUnroll) return false;
    const bool rolls = Mirrored(weights, size) && RollingColumnsFor<kSixteen>(size) != nullptr;
    // Measured: 16-bit rows of a short mirrored kernel go faster along the rows, so only 8-bit rows roll here.
    if (kSixteen && rolls) return false;
    const bool rolling = !kSixteen && rolls;
    const Finish finish = PlainFinish<kSixteen>(weights, size, covered, noEdgeRenormalise);
    alignas(64) uint8_t out[kTransposedBytes];
    // The last block of columns is read back whole.
    std::memset(out + outputs * kColumnBytes, 0, static_cast<size_t>((roundedUp(outputs) - outputs) * kColumnBytes));
    const int64_t firstTapPixel = int64_t{xOffset} + firstOffset;
    // Output pixel x covers every tap for x in [lo, hi), as along a row; the lanes of a vector are rows of one
    // output sample, kLanes x channels of them a pixel.
    const int64_t lastOffset = int64_t{firstOffset} + size - 1;
    const int64_t lo = Clamped(-int64_t{xOffset} - firstOffset, 0, outputWidth);
    const int64_t hi = Clamped(int64_t{inputWidth} - xOffset - lastOffset, lo, outputWidth);
    const int64_t pixelLanes = int64_t{channels} * kLanes;
    const RowEdges edges{0, pixelLanes, firstTapPixel, inputWidth, size, lo * pixelLanes, hi * pixelLanes};
    bool done = false;
    if constexpr (kSixteen)
        done = FloatColumnTaps<V>(input, inputRowBytes, inputs, out, outputs, channels, firstTapPixel * channels,
                                  weights, size, finish, edges);
    if (!done)
        TurnedTaps<kSixteen, Turns>(input, inputRowBytes, inputs, out, outputs, inputWidth, outputWidth, channels,
                                    firstTapPixel, rolling, weights, size, finish, noEdgeRenormalise, edges);
    Turns::ToRows(out, outputs, output, outputRowBytes);
    return true;
}

template <class V = Vector>
bool TransposedRows(const uint8_t* input, int32_t inputRowBytes, int32_t rows, int32_t inputWidth, uint8_t* output,
                    int32_t outputRowBytes, int32_t outputWidth, int32_t xOffset, int32_t channels, SampleType type,
                    const float* weights, int32_t size, int32_t firstOffset, bool noEdgeRenormalise) {
    if (rows != kLanes) return false;
    if (type == SampleType::k8Bit) {
        if constexpr (RowTurns<V, false>::kExists)
            return TransposedRowsOf<V, false>(input, inputRowBytes, inputWidth, output, outputRowBytes, outputWidth,
                                              xOffset, channels, weights, size, firstOffset, noEdgeRenormalise);
    } else if (type == SampleType::k16Bit) {
        if constexpr (RowTurns<V, true>::kExists)
            return TransposedRowsOf<V, true>(input, inputRowBytes, inputWidth, output, outputRowBytes, outputWidth,
                                             xOffset, channels, weights, size, firstOffset, noEdgeRenormalise);
    }
    return false;
}
