#include "spot/SpotFilter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "spot/SpotDispatch.h"
#include "threads/Bands.h"
#include "threads/NeighbourPasses.h"
#include "threads/WorkerPool.h"

namespace {

constexpr const char* kRaisingFile = "SpotFilter";

constexpr int32_t kMaxPasses = 50;

// The work of a pixel's sample in the bands' units (a blur tap each): nine taps in double precision, each
// about three times a blur tap, for a blur pass; a product and a clamp for the brightness.
constexpr int64_t kBlurSampleWork = 27;
constexpr int64_t kBrightnessSampleWork = 2;
// The brightness phase reports a row at a time; it runs in sections of at most this many pixels, so that a
// cancel of a large image ends it soon even on one thread.
constexpr int64_t kBrightnessSectionPixels = int64_t{1} << 22;
constexpr double kSmallestDivisor = 0.5;

constexpr QVKRingKernel kTemplates[2] = {
    {{{0, 0, 0}, {0, 1, 0}, {0, 0, 0}}, true, false},   // identity
    {{{1, 2, 1}, {2, 0, 2}, {1, 2, 1}}, false, false},  // ring: the centre 0 is a place holder
};

// Written so that a NaN is never in range.
bool InRange(double value, double low, double high) {
    return value >= low && value <= high;
}

void CopyRows(uint8_t* destination, int32_t destinationRowBytes, const uint8_t* source, int32_t sourceRowBytes,
              const qvk::SpotImageShape& shape) noexcept {
    qvk::CopyPixelRows(destination, destinationRowBytes, source, sourceRowBytes, shape.RowLength(), shape.height);
}

}  // namespace

QVKSpotFilterAlgorithm::QVKSpotFilterAlgorithm(CQVKClientServices* givenServices, QVKImageHandle sourceHandle,
                                               int32_t spotCentreX, int32_t spotCentreY, double spotSizeValue,
                                               double sharpnessValue, bool applyDarkeningValue, double darkeningValue)
    : QVKClientServicesClient(givenServices),
      sourceImage(givenServices, sourceHandle, false),
      centreX(spotCentreX),
      centreY(spotCentreY),
      spotSize(spotSizeValue),
      sharpness(sharpnessValue),
      applyDarkening(applyDarkeningValue),
      darkening(darkeningValue),
      width(sourceImage.width),
      height(sourceImage.height),
      modelIndex(sourceImage.colourModel.modelIndex),
      bitsPerChannel(sourceImage.colourModel.bitsPerChannel),
      channels(sourceImage.colourModel.channels),
      bytesPerPixel(sourceImage.colourModel.bytesPerPixel),
      instructionSet(qvk::ActiveInstructionSet()) {}

void QVKSpotFilterAlgorithm::ComputeRingThresholds(int32_t imageWidth, int32_t imageHeight, double* ringThresholds) {
    if (ringThresholds == nullptr) QVK_RAISE(qvk::kInvalidArgument);
    const double ringWidth = std::max(1.0, static_cast<double>(std::max(imageWidth, imageHeight)) / 50.0);
    ringThresholds[0] = 0.0;
    for (int32_t ring = 1; ring < qvk::kRingCount; ++ring) {
        const double innerRadius = ring * ringWidth;
        ringThresholds[ring] = innerRadius * innerRadius;
    }
}

int32_t QVKSpotFilterAlgorithm::FindRing(double squaredDistance, const double* ringThresholds, int32_t hint) {
    if (!(squaredDistance >= 0.0) || ringThresholds == nullptr || ringThresholds[0] != 0.0) {
        QVK_RAISE(qvk::kInvalidArgument);
    }
    return qvk::RingOfSquaredDistance(squaredDistance, ringThresholds, hint);
}

void QVKSpotFilterAlgorithm::RequireBlurParameters() const {
    if (!InRange(sharpness, 1.0, 64.0) || !InRange(spotSize, 20.0, 500.0)) QVK_RAISE(qvk::kInvalidArgument);
}

void QVKSpotFilterAlgorithm::ComputePassCounts(int32_t* passCounts) const {
    if (passCounts == nullptr) QVK_RAISE(qvk::kInvalidArgument);
    RequireBlurParameters();
    // The bracket runs linearly from 1 (spotSize 20) to 256 (spotSize 500).
    const double divisor = (256.0 - ((500.0 - spotSize) * 255.0) / 480.0) * sharpness;
    if (divisor < kSmallestDivisor) QVK_RAISE(qvk::kInvalidDerivedValue);
    const double c = 10.0 / divisor;
    passCounts[0] = 0;
    for (int32_t ring = 1; ring < qvk::kRingCount; ++ring) {
        const double count = std::clamp((ring * c) * ring, 0.0, static_cast<double>(kMaxPasses));
        passCounts[ring] = static_cast<int32_t>(count);  // truncated toward zero
    }
}

void QVKSpotFilterAlgorithm::ComputeCentreWeights(double* centreWeights) const {
    if (centreWeights == nullptr) QVK_RAISE(qvk::kInvalidArgument);
    RequireBlurParameters();
    const double q = sharpness / spotSize;
    centreWeights[0] = 0.0;
    for (int32_t ring = 1; ring < qvk::kRingCount; ++ring)
        centreWeights[ring] = std::pow(ring, 1.5) * q;
}

void QVKSpotFilterAlgorithm::SetRingKernel(QVKRingKernel& kernel, int32_t templateNumber, double centreWeight) {
    if (templateNumber != qvk::kIdentityTemplate && templateNumber != qvk::kRingTemplate) {
        QVK_RAISE(qvk::kInvalidArgument);
    }
    // A weight that is not a finite number would make the average NaN, whose conversion to a sample is
    // undefined; the tables never produce one.
    if (templateNumber == qvk::kRingTemplate && !std::isfinite(centreWeight)) QVK_RAISE(qvk::kInvalidArgument);
    kernel = kTemplates[templateNumber];
    if (templateNumber == qvk::kRingTemplate) {
        kernel.weights[1][1] = centreWeight;
        kernel.hasNegative = centreWeight < 0.0;
    }
}

void QVKSpotFilterAlgorithm::BuildRingKernels(QVKRingKernel* ringKernels, const double* centreWeights) {
    if (ringKernels == nullptr || centreWeights == nullptr) QVK_RAISE(qvk::kInvalidArgument);
    // Every weight is checked before the first kernel is written: a refusal leaves the table as it was.
    for (int32_t ring = 1; ring < qvk::kRingCount; ++ring) {
        if (!std::isfinite(centreWeights[ring])) QVK_RAISE(qvk::kInvalidArgument);
    }
    SetRingKernel(ringKernels[0], qvk::kIdentityTemplate, 0.0);
    for (int32_t ring = 1; ring < qvk::kRingCount; ++ring) {
        SetRingKernel(ringKernels[ring], qvk::kRingTemplate, centreWeights[ring]);
    }
}

void QVKSpotFilterAlgorithm::ComputeBrightnessFactors(double* brightnessFactors, double effectiveDarkening) {
    if (brightnessFactors == nullptr || !InRange(effectiveDarkening, -100.0, 100.0)) {
        QVK_RAISE(qvk::kInvalidArgument);
    }
    double exponent = 0.0;  // from 1/28 (darkening -100) through 0 to -1/28 (darkening 100)
    if (effectiveDarkening < 0.0) {
        exponent = 1.0 / (effectiveDarkening + 128.0);
    } else if (effectiveDarkening > 0.0) {
        exponent = -1.0 / (128.0 - effectiveDarkening);
    }
    brightnessFactors[0] = 1.0;
    for (int32_t ring = 1; ring < qvk::kRingCount; ++ring)
        brightnessFactors[ring] = std::pow(ring, exponent);
}

bool QVKSpotFilterAlgorithm::HoldsRow(int32_t rowBytes) const {
    // Rows may run bottom-up (a negative stride); either way they must not overlap.
    const int64_t distance = rowBytes < 0 ? -int64_t{rowBytes} : int64_t{rowBytes};
    return distance >= Shape().RowLength();
}

bool QVKSpotFilterAlgorithm::BlurPixel(uint8_t* outputPixel, int32_t x, int32_t y, const uint8_t* source,
                                       int32_t sourceRowBytes, const QVKRingKernel& kernel) const {
    if (outputPixel == nullptr || x < 0 || x >= width || y < 0 || y >= height || source == nullptr || width < 1 ||
        height < 1 || (bitsPerChannel != 8 && bitsPerChannel != 16) || !HoldsRow(sourceRowBytes) ||
        kernel.hasNegative) {
        QVK_RAISE(qvk::kInvalidArgument);
    }
    if (!kernel.isIdentity && (channels < 1 || channels > 4)) QVK_RAISE(qvk::kUnsupportedChannelCount);
    return qvk::RingKernelAverage(outputPixel, x, y, source, sourceRowBytes, kernel, Shape());
}

void QVKSpotFilterAlgorithm::ApplyRingBlur(uint8_t* destination, int32_t destinationRowBytes, uint8_t* secondBuffer,
                                           int32_t secondRowBytes, const uint8_t* source, int32_t sourceRowBytes,
                                           const double* ringThresholds, QVKProgressMeterSegment& parent) const {
    if (destination == nullptr || secondBuffer == nullptr || source == nullptr || ringThresholds == nullptr ||
        !HoldsRow(destinationRowBytes) || !HoldsRow(secondRowBytes) || !HoldsRow(sourceRowBytes) ||
        secondBuffer == destination || width < 1 || height < 1 ||
        (source == destination && sourceRowBytes != destinationRowBytes) ||
        (source == secondBuffer && sourceRowBytes != secondRowBytes)) {
        QVK_RAISE(qvk::kInvalidArgument);
    }

    // The table builders refuse parameters out of range.
    int32_t passCounts[qvk::kRingCount];
    double centreWeights[qvk::kRingCount];
    QVKRingKernel ringKernels[qvk::kRingCount];
    ComputePassCounts(passCounts);
    ComputeCentreWeights(centreWeights);
    BuildRingKernels(ringKernels, centreWeights);
    // Counts never decrease outward: the outermost ring's is the number of passes.
    const int32_t passes = passCounts[qvk::kOutermostRing];

    if (passes > 0) {
        // What the pixel blur and the ring lookup would refuse at their first use.
        if (ringThresholds[0] != 0.0 || (bitsPerChannel != 8 && bitsPerChannel != 16)) {
            QVK_RAISE(qvk::kInvalidArgument);
        }
        for (const QVKRingKernel& kernel : ringKernels) {
            if (kernel.hasNegative) QVK_RAISE(qvk::kInvalidArgument);
        }
        if (channels < 1 || channels > 4) QVK_RAISE(qvk::kUnsupportedChannelCount);
    }

    // Every pass reads one buffer and writes the other. The first output is chosen so that, with a source
    // apart from both buffers, the last pass writes the destination.
    uint8_t* firstOutput = secondBuffer;
    int32_t firstOutputRowBytes = secondRowBytes;
    uint8_t* secondOutput = destination;
    int32_t secondOutputRowBytes = destinationRowBytes;
    if (source == secondBuffer || (source != destination && passes % 2 == 1)) {
        std::swap(firstOutput, secondOutput);
        std::swap(firstOutputRowBytes, secondOutputRowBytes);
    }
    // Pass p (from 0) writes the first output when p is even; pass 0 reads the source, every later pass the
    // output of the pass before.
    const auto outputOf = [&](int32_t pass) { return pass % 2 == 0 ? firstOutput : secondOutput; };
    const auto outputRowBytesOf = [&](int32_t pass) {
        return pass % 2 == 0 ? firstOutputRowBytes : secondOutputRowBytes;
    };

    const qvk::SpotImageShape shape = Shape();
    const qvk::SpotKernels& kernels = qvk::SpotKernelsFor(instructionSet);
    QVKProgressMeterSegment passMeter(parent, passes, passes);
    // A pass reads only its input and writes each output row from the input's row and its neighbours, so a
    // band of rows of one pass needs only the bands at and next to it of the pass before: the bands go to the
    // threads as soon as those are done. The progress step of a pass follows once all its bands are done, in
    // order, on this thread; a cancel then ends the phase once the bands already begun have ended.
    const qvk::Bands bands = qvk::CutIntoBands(height, kBlurSampleWork * width * channels);
    qvk::RunNeighbourPasses(
        passes, bands,
        [&](int32_t pass, int32_t firstRow, int32_t endRow) noexcept {
            // Ring k takes part in the last passCounts[k] passes.
            const int32_t remaining = passes - pass;
            // A pixel of a ring that does not take part in this pass has not taken part in any before: it
            // still holds the source's value, in the input and in every buffer a pass has written. From the
            // third pass on, the output is such a buffer, so a kernel may leave those pixels alone.
            const bool outputHoldsCopies = remaining <= passes - 2;
            const uint8_t* input = pass == 0 ? source : outputOf(pass - 1);
            const int32_t inputRowBytes = pass == 0 ? sourceRowBytes : outputRowBytesOf(pass - 1);
            kernels.blurPass(outputOf(pass), outputRowBytesOf(pass), input, inputRowBytes, firstRow, endRow, remaining,
                             outputHoldsCopies, shape, ringThresholds, passCounts, ringKernels);
        },
        [&](int32_t) { passMeter.Step(); });
    const uint8_t* input = passes == 0 ? source : outputOf(passes - 1);
    const int32_t inputRowBytes = passes == 0 ? sourceRowBytes : outputRowBytesOf(passes - 1);
    if (input != destination) CopyRows(destination, destinationRowBytes, input, inputRowBytes, shape);
}

void QVKSpotFilterAlgorithm::ApplyRingBrightness(uint8_t* destination, int32_t destinationRowBytes,
                                                 const uint8_t* source, int32_t sourceRowBytes,
                                                 double effectiveDarkening, const double* ringThresholds,
                                                 QVKProgressMeterSegment& parent) const {
    if ((bitsPerChannel != 8 && bitsPerChannel != 16) || destination == nullptr || source == nullptr ||
        !HoldsRow(destinationRowBytes) || !HoldsRow(sourceRowBytes) || width < 1 || height < 1 ||
        ringThresholds == nullptr || (source == destination && sourceRowBytes != destinationRowBytes)) {
        QVK_RAISE(qvk::kInvalidArgument);
    }
    double brightnessFactors[qvk::kRingCount];
    ComputeBrightnessFactors(brightnessFactors, effectiveDarkening);

    const qvk::SpotImageShape shape = Shape();
    if (effectiveDarkening == 0.0) {  // every factor is 1
        if (source != destination) CopyRows(destination, destinationRowBytes, source, sourceRowBytes, shape);
        return;
    }
    if (ringThresholds[0] != 0.0) QVK_RAISE(qvk::kInvalidArgument);
    if (channels < 1 || channels > 4) QVK_RAISE(qvk::kUnsupportedChannelCount);

    // The Lab model carries lightness in its first channel; the other two keep their values.
    const bool firstChannelOnly = modelIndex == QVKModelLab8;
    const qvk::SpotKernels& kernels = qvk::SpotKernelsFor(instructionSet);
    QVKProgressMeterSegment rowMeter(parent, height, height);
    // Each row depends only on its source row. The rows go in sections of a bounded number of pixels, shared
    // out in bands; a section's progress steps follow it, one a row in order, so the host hears the same
    // reports, and a cancel ends the phase after the section that reported it.
    const int32_t sectionRows = static_cast<int32_t>(std::max<int64_t>(1, kBrightnessSectionPixels / width));
    for (int32_t sectionBegin = 0; sectionBegin < height;
         sectionBegin += std::min(sectionRows, height - sectionBegin)) {
        const int32_t rows = std::min(sectionRows, height - sectionBegin);
        const qvk::Bands bands = qvk::CutIntoBands(rows, kBrightnessSampleWork * width * channels);
        qvk::RunSection(bands.count, [&](int32_t band) noexcept {
            // A band's first row searches every ring: it finds the ring that the hinted walk from the top would.
            int32_t rowRing = qvk::kNoRingHint;
            for (int32_t y = sectionBegin + bands.Begin(band); y < sectionBegin + bands.End(band); ++y) {
                rowRing = qvk::RowRing(y, rowRing, shape, ringThresholds);
                kernels.brightnessRow(destination + int64_t{destinationRowBytes} * y,
                                      source + int64_t{sourceRowBytes} * y, y, rowRing, shape, firstChannelOnly,
                                      ringThresholds, brightnessFactors);
            }
        });
        for (int32_t y = 0; y < rows; ++y)
            rowMeter.Step();
    }
}

void QVKSpotFilterAlgorithm::Execute(QVKImageHandle& resultImage) {
    const double effectiveDarkening = applyDarkening ? darkening : 0.0;
    // Nothing is created before these pass. A value that is not a number is out of every range.
    if ((bitsPerChannel != 8 && bitsPerChannel != 16) || !InRange(spotSize, 20.0, 500.0) ||
        !InRange(sharpness, 1.0, 64.0) || (applyDarkening && !InRange(darkening, -100.0, 100.0))) {
        QVK_RAISE(qvk::kInvalidArgument);
    }

    QVKImageType workImage1(services, modelIndex, width, height, true);
    QVKImageType workImage2(services, modelIndex, width, height, true);
    // A result the host creates without a handle is its own pixel memory: the filter's output lands there,
    // and the host is handed a null handle.
    QVKImageType result(services, modelIndex, width, height, false);

    TransferRegion(workImage1, 0, 0, sourceImage, 0, 0, width, height);
    double ringThresholds[qvk::kRingCount];
    ComputeRingThresholds(width, height, ringThresholds);

    // One step for the brightness phase, three for the blur.
    QVKProgressMeterSegment root(services, 4);
    ApplyRingBrightness(workImage2.data, workImage2.rowBytes, workImage1.data, workImage1.rowBytes, effectiveDarkening,
                        ringThresholds, root);
    if (root.active) root.NextWindow(3);
    ApplyRingBlur(workImage1.data, workImage1.rowBytes, workImage2.data, workImage2.rowBytes, workImage2.data,
                  workImage2.rowBytes, ringThresholds, root);

    TransferRegion(result, 0, 0, workImage1, 0, 0, width, height);
    resultImage = result.handle;
    result.ownsHandle = false;
}

bool QVKSpotFilter(CQVKClientServices* services, QVKImageHandle sourceImage, QVKImageHandle& resultImage,
                   int32_t centreX, int32_t centreY, double spotSize, double sharpness, bool applyDarkening,
                   double darkening) {
    const qvk::PoolCaller caller;
    return qvk::RunExport([&](bool& result) {
        QVKSpotFilterAlgorithm algorithm(services, sourceImage, centreX, centreY, spotSize, sharpness, applyDarkening,
                                         darkening);
        algorithm.Execute(resultImage);
        result = true;
    });
}
