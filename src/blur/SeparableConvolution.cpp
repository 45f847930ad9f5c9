#include "blur/SeparableConvolution.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "blur/BlurDispatch.h"
#include "threads/Bands.h"
#include "threads/WorkerPool.h"

namespace {

constexpr const char* kRaisingFile = "SeparableConvolution";

constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();
constexpr int64_t kMaxTapCount = int64_t{1} << 24;
constexpr int64_t kInt32Min = std::numeric_limits<int32_t>::min();

bool FitsInt32(int64_t value) {
    return value >= kInt32Min && value <= kInt32Max;
}

bool IsEmpty(const QVKRect& rect) {
    return rect.right < rect.left || rect.bottom < rect.top;
}

QVKRect Intersection(const QVKRect& a, const QVKRect& b) {
    return QVKRect{std::max(a.left, b.left), std::min(a.right, b.right), std::max(a.top, b.top),
                   std::min(a.bottom, b.bottom)};
}

// A rectangle in 64-bit coordinates: the reach of a kernel and the tile arithmetic may pass the 32-bit
// range before they are clipped back into it.
struct WideRect {
    int64_t left, right, top, bottom;
    int64_t Width() const { return right - left + 1; }
    int64_t Height() const { return bottom - top + 1; }
};

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Kernels

QVK1DConvolutionKernel::QVK1DConvolutionKernel(CQVKClientServices* givenServices, float sigma, int32_t requestedSize,
                                               int32_t halfWidth)
    : QVKClientServicesAssert(givenServices) {
    // Written so that NaN fails too; an infinite sigma has no automatic size and no usable weights.
    if (!(sigma > 0.0f) || !std::isfinite(sigma)) QVK_RAISE(qvk::kInvalidArgument);

    int64_t tapCount = requestedSize;
    int64_t half = halfWidth;
    if (requestedSize <= 0) {
        // Product and ceiling in single precision, as the taps are: 0.4 * 2.5 is exactly 1, so 3 taps.
        const float reach = std::ceil(sigma * 2.5f);
        if (!(reach <= static_cast<float>(kInt32Max))) QVK_RAISE(qvk::kInvalidArgument);
        half = static_cast<int64_t>(reach);
        tapCount = 2 * half + 1;
    }
    // Both ends of the table must be 32-bit offsets, and the table a 32-bit size.
    if (tapCount > kInt32Max || !FitsInt32(-half) || !FitsInt32(-half + tapCount - 1)) {
        QVK_RAISE(qvk::kInvalidArgument);
    }
    // A kernel of more taps needs tile images of at least size x size pixels, 2^48 (256 TiB) or more: more
    // memory than any machine has, so the request cannot succeed. Refusing it here spares the host
    // gigabytes of weights and seconds of computing them before the blur fails anyway.
    if (tapCount > kMaxTapCount) QVK_RAISE(qvk::kNoPixelMemory);
    size = static_cast<int32_t>(tapCount);
    firstOffset = static_cast<int32_t>(-half);

    weights.reset(new (std::nothrow) float[static_cast<size_t>(size)]);
    if (weights == nullptr) QVK_RAISE(qvk::kNoPixelMemory);
    // Runs the base `Weight` (the object is not yet anything more), so every tap first gets 1 / size. If it
    // raises, `weights` is freed as the member is destroyed.
    FillWeights(sigma, size, static_cast<int32_t>(half));
}

QVK1DConvolutionKernel::~QVK1DConvolutionKernel() {
    weights.reset();
    size = 0;
    firstOffset = 0;
}

float QVK1DConvolutionKernel::Weight(int32_t /*offset*/, float /*sigma*/) const {
    return 1.0f;
}

void QVK1DConvolutionKernel::FillWeights(float sigma, int32_t tapCount, int32_t halfWidth) {
    float sum = 0.0f;
    for (int32_t i = 0; i < tapCount; ++i) {
        const float w = Weight(i - halfWidth, sigma);
        if (!(w > 0.0f)) QVK_RAISE(qvk::kInvalidDerivedValue);
        weights[i] = w;
        sum = sum + w;
    }
    if (!(sum > 0.0f)) QVK_RAISE(qvk::kInvalidDerivedValue);
    for (int32_t i = 0; i < tapCount; ++i)
        weights[i] = weights[i] / sum;
}

QVKGaussianKernel::QVKGaussianKernel(CQVKClientServices* givenServices, float sigma, int32_t requestedSize,
                                     int32_t halfWidth)
    : QVK1DConvolutionKernel(givenServices, sigma, requestedSize, halfWidth) {
    // Now `Weight` is the Gaussian: overwrite the uniform table. A raise leaves through the base's
    // destructor, which frees the table.
    FillWeights(sigma, size, -firstOffset);
}

float QVKGaussianKernel::Weight(int32_t offset, float sigma) const {
    const float x = static_cast<float>(offset);
    const float q = (-x * x) / ((sigma * 2.0f) * sigma);
    // Only the exponential is taken in double precision, then rounded to single: exp(-200) becomes 0.
    const float e = static_cast<float>(std::exp(static_cast<double>(q)));
    return e / (sigma * 2.5066283f);  // sqrt(2 pi) in single precision
}

// ---------------------------------------------------------------------------------------------------------
// Tile convolution

namespace {

// The narrowest strip of pixel columns one thread takes in the masked pass 2: whole cache lines of the mask.
constexpr int32_t kMaskedPixelsPerStrip = 64;

// Clears the pixels of `rows` rows, `rowLength` bytes each: never the padding of a row, and never bytes
// before the first row when the stride is negative.
void ClearRows(uint8_t* data, int32_t rowBytes, int64_t rowLength, int32_t rows) {
    for (int32_t y = 0; y < rows; ++y)
        std::memset(data + int64_t{rowBytes} * y, 0, static_cast<size_t>(rowLength));
}

// A buffer whose rows hold at least `rowLength` bytes each, so that rows never overlap. Rows may run
// bottom-up (a negative stride), as any host image may.
bool IsBuffer(const uint8_t* data, int32_t rowBytes, int64_t rowLength) {
    const int64_t distance = rowBytes < 0 ? -int64_t{rowBytes} : int64_t{rowBytes};
    return data != nullptr && distance >= rowLength;
}

qvk::SampleType SampleTypeOf(const QVKColourModelInfoType& model) {
    return model.bitsPerChannel == 16 ? qvk::SampleType::k16Bit : qvk::SampleType::k8Bit;
}

qvk::Taps TapsOf(const QVK1DConvolutionKernel& kernel) {
    return qvk::Taps{kernel.weights.get(), kernel.size, kernel.firstOffset};
}

void StepTimes(QVKProgressMeterSegment& progress, int32_t steps) {
    for (int32_t i = 0; i < steps; ++i)
        progress.Step();
}

// The progress steps of one tile: a row of pass 1 each, and a column of pass 2 each. Only buffers larger
// than any memory reach the 32-bit limit; there the last steps merge into one.
int32_t TileSteps(int32_t rows, int64_t columns) {
    return static_cast<int32_t>(std::min(rows + columns, kInt32Max));
}

}  // namespace

void QVK1DConvolutionAlgorithm::ConvolveTile(const uint8_t* sourceData, int32_t sourceRowBytes,
                                             uint8_t* intermediateData, int32_t intermediateRowBytes,
                                             uint8_t* resultData, int32_t resultRowBytes,
                                             const QVKProgressMeterSegment& progress, int32_t sourceWidth,
                                             int32_t sourceHeight, int32_t outputWidth, int32_t outputHeight,
                                             int32_t xOffset, int32_t yOffset) const {
    const QVKColourModelInfoType& model = source.colourModel;
    const int64_t sourceRowLength = int64_t{model.bytesPerPixel} * sourceWidth;
    const int64_t outputRowLength = int64_t{model.bytesPerPixel} * outputWidth;
    if (!IsBuffer(sourceData, sourceRowBytes, sourceRowLength) ||
        !IsBuffer(intermediateData, intermediateRowBytes, outputRowLength) ||
        !IsBuffer(resultData, resultRowBytes, outputRowLength) || sourceWidth <= 0 || sourceHeight <= 0 ||
        outputWidth <= 0 || outputHeight <= 0 || kernel->weights == nullptr || kernel->size < 1 ||
        (model.bitsPerChannel != 8 && model.bitsPerChannel != 16)) {
        QVK_RAISE(qvk::kInvalidArgument);
    }
    const int32_t sampleColumns = model.channels * outputWidth;  // at most the row length, a 32-bit stride
    const int64_t taps = kernel->size;

    QVKProgressMeterSegment tileProgress(progress, TileSteps(sourceHeight, sampleColumns),
                                         TileSteps(sourceHeight, sampleColumns));

    // Pass 1 along every source row, the apron rows included. The intermediate holds samples of the source's
    // type, so each horizontal result is rounded and clamped before pass 2 reads it. Both passes store every
    // sample of their area (one whose taps all miss the tile stores 0), so clearing the buffers first would
    // only write the same bytes twice. Rows are independent: bands of them (whole groups of the rows a kernel
    // call takes) are made in any order, on any thread. The progress steps, one a row, follow the pass: the
    // host hears the same reports in the same order, and a cancel ends the tile after the pass.
    const qvk::Bands rowBands = qvk::CutIntoBands(sourceHeight, sampleColumns * taps,
                                                  qvk::BlurKernelsFor(instructionSet).rowsPerCall);
    qvk::RunSection(rowBands.count, [&](int32_t band) noexcept {
        RowPass(sourceData, sourceRowBytes, intermediateData, intermediateRowBytes, sourceWidth, outputWidth, xOffset,
                rowBands.Begin(band), rowBands.End(band));
    });
    StepTimes(tileProgress, sourceHeight);

    // Pass 2 down every sample column; channels stay independent, none is premultiplied. Columns and output
    // rows are independent: the threads take strips of columns, cut into bands of rows only where there are
    // fewer strips than bands wanted. A band converts again the rows its taps reach beyond it, so bands stay
    // at least twice that reach tall; measured at 15 threads, bands of output rows alone (4 rows each)
    // made the pass four times the work. The steps, one a column, follow the pass.
    const qvk::StripsAndBands tasks =
        qvk::CutIntoStripsAndBands(sampleColumns, qvk::BlurKernelsFor(instructionSet).sampleColumnsPerStrip,
                                   outputHeight, static_cast<int32_t>(2 * (taps - 1)), taps);
    qvk::RunSection(tasks.Count(), [&](int32_t task) noexcept {
        ColumnPass(intermediateData, intermediateRowBytes, sourceHeight, resultData, resultRowBytes, yOffset,
                   tasks.FirstRow(task), tasks.EndRow(task), tasks.FirstColumn(task), tasks.EndColumn(task));
    });
    StepTimes(tileProgress, sampleColumns);
}

void QVK1DConvolutionAlgorithm::RowPass(const uint8_t* sourceData, int32_t sourceRowBytes, uint8_t* intermediateData,
                                        int32_t intermediateRowBytes, int32_t sourceWidth, int32_t outputWidth,
                                        int32_t xOffset, int32_t firstRow, int32_t endRow) const noexcept {
    const qvk::BlurKernels& kernels = qvk::BlurKernelsFor(instructionSet);
    const QVKColourModelInfoType& model = source.colourModel;
    const qvk::SampleType type = SampleTypeOf(model);
    const qvk::Taps taps = TapsOf(*kernel);
    for (int32_t r = firstRow; r < endRow;) {
        const int32_t rows = std::min(kernels.rowsPerCall, endRow - r);
        const uint8_t* in = sourceData + int64_t{sourceRowBytes} * r;
        uint8_t* out = intermediateData + int64_t{intermediateRowBytes} * r;
        if (rows > 1) {
            kernels.convolveRows({in, sourceRowBytes, rows}, sourceWidth, {out, intermediateRowBytes, rows}, outputWidth,
                                 xOffset, model.channels, type, taps, noEdgeRenormalise);
        } else {
            kernels.convolveRow(in, sourceWidth, out, outputWidth, xOffset, model.channels, type, taps,
                                noEdgeRenormalise);
        }
        r += rows;
    }
}

void QVK1DConvolutionAlgorithm::ColumnPass(const uint8_t* intermediateData, int32_t intermediateRowBytes,
                                           int32_t sourceHeight, uint8_t* resultData, int32_t resultRowBytes,
                                           int32_t yOffset, int32_t firstRow, int32_t endRow,
                                           int32_t firstSampleColumn, int32_t endSampleColumn) const noexcept {
    const qvk::BlurKernels& kernels = qvk::BlurKernelsFor(instructionSet);
    const QVKColourModelInfoType& model = source.colourModel;
    const qvk::SampleType type = SampleTypeOf(model);
    const qvk::Taps taps = TapsOf(*kernel);
    const qvk::OutputPlane rows{resultData + int64_t{resultRowBytes} * firstRow, resultRowBytes, endRow - firstRow};
    // The kernels take a strip of columns at a time.
    for (int32_t s = firstSampleColumn; s < endSampleColumn;) {
        const int32_t strip = std::min(kernels.sampleColumnsPerCall, endSampleColumn - s);
        kernels.convolveColumns({intermediateData, intermediateRowBytes, sourceHeight}, rows, yOffset + firstRow, s,
                                strip, type, taps, noEdgeRenormalise);
        s += strip;  // never past endSampleColumn, so never past a 32-bit count
    }
}

void QVK1DConvolutionAlgorithm::RowPassMasked(const uint8_t* sourceData, int32_t sourceRowBytes,
                                              const uint8_t* sourceMaskData, int32_t sourceMaskRowBytes,
                                              uint8_t* intermediateData, int32_t intermediateRowBytes,
                                              uint8_t* intermediateMaskData, int32_t intermediateMaskRowBytes,
                                              int32_t sourceWidth, int32_t outputWidth, int32_t xOffset,
                                              int32_t firstRow, int32_t endRow) const noexcept {
    const qvk::BlurKernels& kernels = qvk::BlurKernelsFor(instructionSet);
    const QVKColourModelInfoType& model = source.colourModel;
    const qvk::SampleType type = SampleTypeOf(model);
    const qvk::Taps taps = TapsOf(*kernel);
    const int32_t rows = endRow - firstRow;
    ClearRows(intermediateData + int64_t{intermediateRowBytes} * firstRow, intermediateRowBytes,
              int64_t{model.bytesPerPixel} * outputWidth, rows);
    ClearRows(intermediateMaskData + int64_t{intermediateMaskRowBytes} * firstRow, intermediateMaskRowBytes, outputWidth,
              rows);
    for (int32_t r = firstRow; r < endRow; ++r) {
        kernels.convolveRowMasked(sourceData + int64_t{sourceRowBytes} * r, sourceMaskData + int64_t{sourceMaskRowBytes} * r,
                                  sourceWidth, intermediateData + int64_t{intermediateRowBytes} * r,
                                  intermediateMaskData + int64_t{intermediateMaskRowBytes} * r, outputWidth, xOffset,
                                  model.channels, type, taps, noEdgeRenormalise);
    }
}

void QVK1DConvolutionAlgorithm::ColumnPassMasked(const uint8_t* intermediateData, int32_t intermediateRowBytes,
                                                 const uint8_t* intermediateMaskData, int32_t intermediateMaskRowBytes,
                                                 int32_t sourceHeight, uint8_t* resultData, int32_t resultRowBytes,
                                                 uint8_t* resultMaskData, int32_t resultMaskRowBytes,
                                                 int32_t yOffset, int32_t firstRow, int32_t endRow,
                                                 int32_t firstPixelColumn, int32_t endPixelColumn) const noexcept {
    const qvk::BlurKernels& kernels = qvk::BlurKernelsFor(instructionSet);
    const QVKColourModelInfoType& model = source.colourModel;
    const qvk::SampleType type = SampleTypeOf(model);
    const qvk::Taps taps = TapsOf(*kernel);
    const int32_t rows = endRow - firstRow;
    const qvk::OutputPlane colourRows{resultData + int64_t{resultRowBytes} * firstRow, resultRowBytes, rows};
    const qvk::OutputPlane maskRows{resultMaskData + int64_t{resultMaskRowBytes} * firstRow, resultMaskRowBytes, rows};
    const int32_t width = endPixelColumn - firstPixelColumn;
    ClearRows(colourRows.data + int64_t{model.bytesPerPixel} * firstPixelColumn, resultRowBytes,
              int64_t{model.bytesPerPixel} * width, rows);
    ClearRows(maskRows.data + firstPixelColumn, resultMaskRowBytes, width, rows);
    for (int32_t x = firstPixelColumn; x < endPixelColumn; x += kernels.pixelColumnsPerCall) {
        const int32_t strip = std::min(kernels.pixelColumnsPerCall, endPixelColumn - x);
        kernels.convolveColumnsMasked({intermediateData, intermediateRowBytes, sourceHeight},
                                      {intermediateMaskData, intermediateMaskRowBytes, sourceHeight}, colourRows,
                                      maskRows, yOffset + firstRow, x, strip, model.channels, type, taps,
                                      noEdgeRenormalise);
    }
}

void QVK1DConvolutionAlgorithm::StepThroughTile(const QVKProgressMeterSegment& progress, int32_t rows,
                                                int32_t columns) {
    QVKProgressMeterSegment tileProgress(progress, TileSteps(rows, columns), TileSteps(rows, columns));
    StepTimes(tileProgress, rows);
    StepTimes(tileProgress, columns);
}

void QVK1DConvolutionAlgorithm::ConvolveTileMasked(const uint8_t* sourceData, int32_t sourceRowBytes,
                                                   const uint8_t* sourceMaskData, int32_t sourceMaskRowBytes,
                                                   uint8_t* intermediateData, int32_t intermediateRowBytes,
                                                   uint8_t* intermediateMaskData, int32_t intermediateMaskRowBytes,
                                                   uint8_t* resultData, int32_t resultRowBytes, uint8_t* resultMaskData,
                                                   int32_t resultMaskRowBytes, const QVKProgressMeterSegment& progress,
                                                   int32_t sourceWidth, int32_t sourceHeight, int32_t outputWidth,
                                                   int32_t outputHeight, int32_t xOffset, int32_t yOffset) const {
    const QVKColourModelInfoType& model = source.colourModel;
    const int64_t sourceRowLength = int64_t{model.bytesPerPixel} * sourceWidth;
    const int64_t outputRowLength = int64_t{model.bytesPerPixel} * outputWidth;
    if (!IsBuffer(sourceData, sourceRowBytes, sourceRowLength) ||
        !IsBuffer(sourceMaskData, sourceMaskRowBytes, sourceWidth) ||
        !IsBuffer(intermediateData, intermediateRowBytes, outputRowLength) ||
        !IsBuffer(intermediateMaskData, intermediateMaskRowBytes, outputWidth) ||
        !IsBuffer(resultData, resultRowBytes, outputRowLength) ||
        !IsBuffer(resultMaskData, resultMaskRowBytes, outputWidth) || sourceWidth <= 0 || sourceHeight <= 0 ||
        outputWidth <= 0 || outputHeight <= 0 || kernel->weights == nullptr || kernel->size < 1 ||
        (model.bitsPerChannel != 8 && model.bitsPerChannel != 16)) {
        QVK_RAISE(qvk::kInvalidArgument);
    }
    // Each channel has its own sum; the colour models never have more than four.
    if (model.channels < 1 || model.channels > 4) QVK_RAISE(qvk::kUnsupportedChannelCount);
    const qvk::Taps taps = TapsOf(*kernel);

    QVKProgressMeterSegment tileProgress(progress, TileSteps(sourceHeight, outputWidth),
                                         TileSteps(sourceHeight, outputWidth));

    // Rows are independent in both passes, as in the plain blur: each band clears and fills its rows. The
    // progress steps follow each pass: one a row, then one a pixel column.
    const int64_t pixelWork = int64_t{taps.size} * (model.channels + 1);
    const qvk::Bands rowBands = qvk::CutIntoBands(sourceHeight, outputWidth * pixelWork);
    qvk::RunSection(rowBands.count, [&](int32_t band) noexcept {
        RowPassMasked(sourceData, sourceRowBytes, sourceMaskData, sourceMaskRowBytes, intermediateData,
                      intermediateRowBytes, intermediateMaskData, intermediateMaskRowBytes, sourceWidth, outputWidth,
                      xOffset, rowBands.Begin(band), rowBands.End(band));
    });
    StepTimes(tileProgress, sourceHeight);

    // Pass 2 in strips of pixel columns, and bands of rows where the strips are too few, as in the plain blur.
    const qvk::StripsAndBands tasks =
        qvk::CutIntoStripsAndBands(outputWidth, kMaskedPixelsPerStrip, outputHeight,
                                   static_cast<int32_t>(2 * (int64_t{taps.size} - 1)), pixelWork);
    qvk::RunSection(tasks.Count(), [&](int32_t task) noexcept {
        ColumnPassMasked(intermediateData, intermediateRowBytes, intermediateMaskData, intermediateMaskRowBytes,
                         sourceHeight, resultData, resultRowBytes, resultMaskData, resultMaskRowBytes, yOffset,
                         tasks.FirstRow(task), tasks.EndRow(task), tasks.FirstColumn(task), tasks.EndColumn(task));
    });
    StepTimes(tileProgress, outputWidth);
}

// ---------------------------------------------------------------------------------------------------------
// Tiled drivers

QVK1DConvolutionAlgorithm::TilePlan QVK1DConvolutionAlgorithm::PlanTiles(const QVKRect& resultRect) const {
    const int32_t tileWidth = services->tileWidth;
    const int32_t tileHeight = services->tileHeight;
    if (tileWidth < 1 || tileHeight < 1) QVK_RAISE(qvk::kInvalidDerivedValue);

    // A result image has 32-bit sizes; so has every tile position within it.
    const int64_t resultWidth = int64_t{resultRect.right} - resultRect.left + 1;
    const int64_t resultHeight = int64_t{resultRect.bottom} - resultRect.top + 1;
    if (resultWidth > kInt32Max || resultHeight > kInt32Max) QVK_RAISE(qvk::kInvalidArgument);

    // Tile images that cannot exist, and more tiles than the progress meter can count, are derived values
    // out of range. Checked before the host hears anything.
    const int64_t sourceTileWidth = int64_t{tileWidth} + kernel->size - 1;
    const int64_t sourceTileHeight = int64_t{tileHeight} + kernel->size - 1;
    const int64_t tileCount = ((resultHeight - 1) / tileHeight + 1) * ((resultWidth - 1) / tileWidth + 1);
    if (sourceTileWidth > kInt32Max || sourceTileHeight > kInt32Max || tileCount > kInt32Max) {
        QVK_RAISE(qvk::kInvalidDerivedValue);
    }
    return TilePlan{tileWidth, tileHeight, static_cast<int32_t>(sourceTileWidth),
                    static_cast<int32_t>(sourceTileHeight), static_cast<int32_t>((resultWidth - 1) / tileWidth + 1),
                    static_cast<int32_t>(tileCount)};
}

int32_t QVK1DConvolutionAlgorithm::TileAt(const QVKRect& resultRect, const TilePlan& plan, int32_t index,
                                          Tile& tile) const {
    const int64_t firstOffset = kernel->firstOffset;
    const int64_t lastOffset = kernel->LastOffset();
    // Row by row, left to right; only the last tile of a row and the tiles of the last row are smaller.
    // 64-bit positions: a right or bottom edge near the 32-bit limit must not wrap.
    const int64_t top = resultRect.top + int64_t{index / plan.columns} * plan.tileHeight;
    const int64_t left = resultRect.left + int64_t{index % plan.columns} * plan.tileWidth;
    const int64_t bottom = std::min(top + plan.tileHeight - 1, int64_t{resultRect.bottom});
    const int64_t right = std::min(left + plan.tileWidth - 1, int64_t{resultRect.right});
    // The tile grown by the kernel, clipped to the work rectangle: pixels outside it are absent.
    const WideRect apron{std::max(left + firstOffset, int64_t{workRect.left}),
                         std::min(right + lastOffset, int64_t{workRect.right}),
                         std::max(top + firstOffset, int64_t{workRect.top}),
                         std::min(bottom + lastOffset, int64_t{workRect.bottom})};
    if (apron.Width() > plan.sourceTileWidth || apron.Height() > plan.sourceTileHeight) {
        return qvk::kInvalidDerivedValue;
    }
    // An apron that misses the work rectangle: the transfer of it would refuse the same way.
    if (apron.Width() <= 0 || apron.Height() <= 0) return qvk::kInvalidArgument;
    // The tile lies in the result rectangle and the apron in the work rectangle, so their values fit. An
    // offset lies between -(tile size - 1 + last offset) and -first offset: within 32 bits for every kernel
    // the request builds, but not for any kernel whatever.
    const int64_t xOffset = left - apron.left;
    const int64_t yOffset = top - apron.top;
    if (!FitsInt32(xOffset) || !FitsInt32(yOffset)) return qvk::kInvalidDerivedValue;
    tile = Tile{static_cast<int32_t>(left - resultRect.left), static_cast<int32_t>(top - resultRect.top),
                static_cast<int32_t>(right - left + 1),       static_cast<int32_t>(bottom - top + 1),
                static_cast<int32_t>(apron.left),             static_cast<int32_t>(apron.top),
                static_cast<int32_t>(apron.Width()),          static_cast<int32_t>(apron.Height()),
                static_cast<int32_t>(xOffset),                static_cast<int32_t>(yOffset)};
    return 0;
}

QVK1DConvolutionAlgorithm::TileImages::TileImages(CQVKClientServices* host, int32_t model, const TilePlan& plan)
    : source(host, model, plan.sourceTileWidth, plan.sourceTileHeight, true),
      intermediate(host, model, plan.tileWidth, plan.sourceTileHeight, true),
      result(host, model, plan.tileWidth, plan.tileHeight, true) {}

void QVK1DConvolutionAlgorithm::FinishTile(TileImages& colour, QVKImageType& result, const MaskedTiles* masked,
                                           const Tile& tile, QVKProgressMeterSegment& progress) {
    if (masked == nullptr) {
        ConvolveTile(colour.source.data, colour.source.rowBytes, colour.intermediate.data,
                     colour.intermediate.rowBytes, colour.result.data, colour.result.rowBytes, progress, tile.apronWidth,
                     tile.apronHeight, tile.width, tile.height, tile.xOffset, tile.yOffset);
        TransferRegion(result, tile.resultX, tile.resultY, colour.result, 0, 0, tile.width, tile.height);
    } else {
        TileImages& mask = masked->tiles;
        ConvolveTileMasked(colour.source.data, colour.source.rowBytes, mask.source.data, mask.source.rowBytes,
                           colour.intermediate.data, colour.intermediate.rowBytes, mask.intermediate.data,
                           mask.intermediate.rowBytes, colour.result.data, colour.result.rowBytes, mask.result.data,
                           mask.result.rowBytes, progress, tile.apronWidth, tile.apronHeight, tile.width, tile.height,
                           tile.xOffset, tile.yOffset);
        TransferRegion(result, tile.resultX, tile.resultY, colour.result, 0, 0, tile.width, tile.height);
        TransferRegion(masked->result, tile.resultX, tile.resultY, mask.result, 0, 0, tile.width, tile.height);
    }
    progress.NextWindow(1);
}

void QVK1DConvolutionAlgorithm::BlurTiles(QVKImageType& result, const QVKRect& resultRect) {
    const TilePlan plan = PlanTiles(resultRect);
    QVKProgressMeterSegment progress(services, plan.tileCount);
    TileImages colour(services, source.colourModel.modelIndex, plan);

    // A tile that the engine copies in itself begins a group of tiles blurred at once, with the same host calls
    // in the same order; the tiles that the host copies in go one by one.
    const bool groupsPossible = GroupsPossible(colour, result, nullptr);
    for (int32_t index = 0; index < plan.tileCount;) {
        Tile tile;
        const int32_t refusal = TileAt(resultRect, plan, index, tile);
        if (refusal != 0) QVK_RAISE(refusal);
        const bool engineCopiedIn = TransferRegion(colour.source, 0, 0, source, tile.apronLeft, tile.apronTop,
                                                   tile.apronWidth, tile.apronHeight);
        if (engineCopiedIn && groupsPossible) {
            const int32_t finished = BlurTileGroup(colour, result, nullptr, resultRect, plan, index, progress);
            if (finished > 0) {
                index += finished;
                continue;
            }
        }
        FinishTile(colour, result, nullptr, tile, progress);
        ++index;
    }
}

void QVK1DConvolutionAlgorithm::BlurTilesMasked(const QVKImageType& maskImage, const QVKRect& maskBounds,
                                                QVKImageType& result, const QVKRect& resultRect,
                                                QVKImageType& resultMask) {
    const TilePlan plan = PlanTiles(resultRect);
    QVKProgressMeterSegment progress(services, plan.tileCount);
    TileImages colour(services, source.colourModel.modelIndex, plan);
    TileImages mask(services, QVKModelMask, plan);
    const MaskedTiles masked{maskImage, maskBounds, mask, resultMask};

    // As for the plain blur: a tile whose colour and mask the engine both copies in itself begins a group.
    const bool groupsPossible = GroupsPossible(colour, result, &masked);
    for (int32_t index = 0; index < plan.tileCount;) {
        Tile tile;
        const int32_t refusal = TileAt(resultRect, plan, index, tile);
        if (refusal != 0) QVK_RAISE(refusal);
        const bool engineCopiedIn = TransferRegion(colour.source, 0, 0, source, tile.apronLeft, tile.apronTop,
                                                   tile.apronWidth, tile.apronHeight);
        // The work rectangle lies inside the mask's bounds, so these mask positions are never negative.
        const bool engineCopiedMaskIn =
            TransferRegion(mask.source, 0, 0, maskImage, tile.apronLeft - maskBounds.left,
                           tile.apronTop - maskBounds.top, tile.apronWidth, tile.apronHeight);
        if (engineCopiedIn && engineCopiedMaskIn && groupsPossible) {
            const int32_t finished = BlurTileGroup(colour, result, &masked, resultRect, plan, index, progress);
            if (finished > 0) {
                index += finished;
                continue;
            }
        }
        FinishTile(colour, result, &masked, tile, progress);
        ++index;
    }
}

// ---------------------------------------------------------------------------------------------------------
// The request

namespace {

// Releases a handle that the host gave the engine to release, unless an owner has taken it over. Holds the
// mask from GetImageMask until its wrapper owns it, so that no failure in between leaks it.
class HandleRelease {
public:
    HandleRelease(CQVKClientServices* host, QVKImageHandle owned) : host_(host), handle_(owned) {}
    ~HandleRelease() {
        if (handle_ == nullptr) return;
        CQVKClientServices* host = host_;
        QVKImageHandle owned = handle_;
        qvk::GuardedHostCall([&] { return host->ReleaseImage(owned); });  // the answer is ignored
    }
    HandleRelease(const HandleRelease&) = delete;
    HandleRelease& operator=(const HandleRelease&) = delete;

    void HandOver() { handle_ = nullptr; }

private:
    CQVKClientServices* host_;
    QVKImageHandle handle_;
};

}  // namespace

QVK1DConvolutionAlgorithm::QVK1DConvolutionAlgorithm(CQVKClientServices* givenServices,
                                                     const QVK1DConvolutionKernel* requestKernel,
                                                     QVKImageHandle sourceImage)
    : QVKClientServicesClient(givenServices), kernel(requestKernel), source(givenServices, sourceImage, false) {}

void QVK1DConvolutionAlgorithm::ClipWorkRectToSource() {
    workRect = Intersection(workRect, QVKRect{0, source.width - 1, 0, source.height - 1});
    if (IsEmpty(workRect)) QVK_RAISE(qvk::kInvalidArgument);
}

void QVK1DConvolutionAlgorithm::Execute(QVKImageHandle& resultImage, QVKRect& resultRect) {
    QVKImageHandle maskHandle = nullptr;
    QVKRect maskBounds{0, -1, 0, -1};
    bool ownsMask = false;
    CQVKClientServices* host = services;
    const int32_t maskAnswer =
        qvk::GuardedHostCall([&] { return host->GetImageMask(source.handle, maskHandle, maskBounds, ownsMask); });
    if (maskAnswer != 0 && maskAnswer != 1) QVK_RAISE(maskAnswer);
    // Answer 1: the host keeps no masks, whatever it left in the outputs.
    const bool masked = maskAnswer == 0 && maskHandle != nullptr;
    // Released after the result image on a failure before the mask's wrap (reverse order of acquisition).
    HandleRelease ownedMask(services, masked && ownsMask ? maskHandle : nullptr);

    if (masked) {
        // Bounds wider or higher than any image describe no mask; the driver's positions in the mask (tile
        // position minus the bounds' left or top) are 32-bit, and fit only for bounds an image can have.
        const int64_t maskWidth = int64_t{maskBounds.right} - maskBounds.left + 1;
        const int64_t maskHeight = int64_t{maskBounds.bottom} - maskBounds.top + 1;
        if (IsEmpty(maskBounds) || maskWidth > kInt32Max || maskHeight > kInt32Max) QVK_RAISE(qvk::kInvalidArgument);
        workRect = Intersection(workRect, maskBounds);
        if (IsEmpty(workRect)) QVK_RAISE(qvk::kInvalidArgument);
    }

    // The reach of the kernel: every result pixel that some work pixel spreads into. For an odd size that is
    // halfWidth on every side; an even kernel reaches one pixel less to the left and above. It may pass the
    // 32-bit range before the caller's limit clips it.
    const int64_t firstOffset = kernel->firstOffset;
    const int64_t lastOffset = kernel->LastOffset();
    WideRect settled{workRect.left - lastOffset, workRect.right - firstOffset, workRect.top - lastOffset,
                     workRect.bottom - firstOffset};
    if (!IsEmpty(resultRect)) {
        settled = WideRect{
            std::max(settled.left, int64_t{resultRect.left}), std::min(settled.right, int64_t{resultRect.right}),
            std::max(settled.top, int64_t{resultRect.top}), std::min(settled.bottom, int64_t{resultRect.bottom})};
    }
    // A result rectangle the caller cannot be told, or an image with no 32-bit size, is refused; the caller's
    // rectangle is written only when it can hold the outcome.
    if (!FitsInt32(settled.left) || !FitsInt32(settled.right) || !FitsInt32(settled.top) ||
        !FitsInt32(settled.bottom)) {
        QVK_RAISE(qvk::kInvalidArgument);
    }
    resultRect = QVKRect{static_cast<int32_t>(settled.left), static_cast<int32_t>(settled.right),
                         static_cast<int32_t>(settled.top), static_cast<int32_t>(settled.bottom)};
    if (IsEmpty(resultRect) || settled.Width() > kInt32Max || settled.Height() > kInt32Max) {
        QVK_RAISE(qvk::kInvalidArgument);
    }
    const int32_t width = static_cast<int32_t>(settled.Width());
    const int32_t height = static_cast<int32_t>(settled.Height());

    // A result the host creates without a handle is its own pixel memory: the blur lands there, and the
    // host is handed a null handle.
    QVKImageType result(services, source.colourModel.modelIndex, width, height, false);

    if (masked) {
        // From the wrap on, the wrapper releases the mask; a handle whose wrap fails is not released, since
        // the host could not describe it.
        ownedMask.HandOver();
        QVKImageType maskImage(services, maskHandle, ownsMask);
        if (maskImage.colourModel.modelIndex != QVKModelMask) QVK_RAISE(qvk::kUnusableHostImage);
        // A blurred mask without a handle could not be attached: it would be lost while the call succeeds.
        QVKImageType resultMask(services, QVKModelMask, width, height, false);
        if (resultMask.handle == nullptr) QVK_RAISE(qvk::kUnusableHostImage);

        BlurTilesMasked(maskImage, maskBounds, result, resultRect, resultMask);

        bool releaseMask = false;
        const QVKRect attachedBounds{0, resultMask.width - 1, 0, resultMask.height - 1};
        const int32_t attached = qvk::GuardedHostCall(
            [&] { return host->AttachImageMask(result.handle, resultMask.handle, attachedBounds, releaseMask); });
        // 1 is no "not provided" here: a mask that cannot be attached is lost.
        if (attached != 0) QVK_RAISE(attached);
        resultMask.ownsHandle = releaseMask;
    } else {
        BlurTiles(result, resultRect);
    }

    resultImage = result.handle;
    result.ownsHandle = false;
}

bool QVKGaussianBlur(CQVKClientServices* services, QVKImageHandle sourceImage, const QVKRect& rect,
                     QVKImageHandle& resultImage, QVKRect& resultRect, float sigma, int32_t kernelSize,
                     bool noEdgeRenormalise) {
    resultImage = nullptr;
    const qvk::PoolCaller caller;
    return qvk::RunExport([&](bool& result) {
        // Built before any host call, so a bad sigma fails without one. The half width of an even size
        // leaves the kernel one tap longer on the negative side.
        const QVKGaussianKernel kernel(services, sigma, kernelSize, kernelSize / 2);
        QVK1DConvolutionAlgorithm algorithm(services, &kernel, sourceImage);
        // Copied before `resultRect` is read: the caller may pass one object as both.
        algorithm.workRect = rect;
        algorithm.noEdgeRenormalise = noEdgeRenormalise;
        algorithm.ClipWorkRectToSource();
        algorithm.Execute(resultImage, resultRect);
        result = true;
    });
}
