// The spot filter: 25 rings about a centre, a per-ring brightness phase, then up to 50 passes of a 3x3
// weighted average in which each ring takes part in its own, outward growing number of passes.
//
// The per-row work lives in pure noexcept kernels on raw buffers (no host calls, no exceptions, no image
// objects); the operations of QVKSpotFilterAlgorithm check the preconditions, call the host and step progress.
#ifndef QVK_SPOT_FILTER_H
#define QVK_SPOT_FILTER_H

#include <cstdint>

#include "CpuDispatch.h"
#include "QVKClientServices.h"
#include "QVKImage.h"
#include "QVKProgress.h"

// One 3x3 weighted-average kernel. Row 0 lies over the row above the pixel, column 0 over the pixel to its left.
struct QVKRingKernel {
    double weights[3][3];
    bool isIdentity;   // the pixel keeps its value: nothing is written
    bool hasNegative;  // refused by the pixel blur
};

namespace qvk {

constexpr int32_t kRingCount = 25;
constexpr int32_t kOutermostRing = kRingCount - 1;
constexpr int32_t kNoRingHint = -1;  // any hint outside 0..24 makes a ring lookup search every ring
constexpr int32_t kIdentityTemplate = 0;
constexpr int32_t kRingTemplate = 1;

// What the kernels know of a call's image: its size, its sample format and the spot centre.
struct SpotImageShape {
    int32_t width;
    int32_t height;
    int32_t channels;        // 1 to 4
    int32_t bitsPerChannel;  // 8 or 16
    int32_t bytesPerPixel;
    int32_t centreX;
    int32_t centreY;

    int64_t RowLength() const { return int64_t{bytesPerPixel} * width; }
};

// Squared distance of pixel (x, y) from the centre. The differences are taken in 64 bits, so no centre
// overflows them, and are exact in double (at most 2^32 in magnitude).
double SquaredDistance(int32_t x, int32_t y, int32_t centreX, int32_t centreY) noexcept;

// The ring of a squared distance: a full downward search when `hint` lies outside 0..24, else at most one
// ring away from the hint. `ringThresholds` has 25 ascending entries, the first 0. Inline: the span search
// looks up the first pixel of a row's spans with it.
inline int32_t RingOfSquaredDistance(double squaredDistance, const double* ringThresholds, int32_t hint) noexcept {
    if (hint < 0 || hint > kOutermostRing) {
        for (int32_t ring = kOutermostRing; ring >= 1; --ring) {
            if (squaredDistance >= ringThresholds[ring]) return ring;
        }
        return 0;
    }
    if (hint > 0 && ringThresholds[hint] > squaredDistance) return hint - 1;
    if (hint < kOutermostRing && squaredDistance >= ringThresholds[hint + 1]) return hint + 1;
    return hint;
}

// The ring walk's lookup for the leftmost pixel of row `y`, hinted by the previous row's ring (kNoRingHint
// for the first row).
int32_t RowRing(int32_t y, int32_t previousRowRing, const SpotImageShape& shape, const double* ringThresholds) noexcept;

// The kernel's weighted average of the taps of pixel (x, y) that lie inside the image, written to
// `outputPixel`. False, and nothing written, when those taps' weights sum to 0 or less; an identity kernel
// writes nothing and answers true. Preconditions (checked by the callers): x and y inside the image, no
// negative weight, `source` rows of at least RowLength() bytes.
bool RingKernelAverage(uint8_t* outputPixel, int32_t x, int32_t y, const uint8_t* source, int32_t sourceRowBytes,
                       const QVKRingKernel& kernel, const SpotImageShape& shape) noexcept;

// One row of one blur pass, `remaining` passes before the end (counting the current one): output row `y`
// receives source row `y`, and then every pixel whose ring takes part in this pass (passCounts[ring] >=
// remaining) receives its ring kernel's average over the source. `rowRing` is RowRing for this row.
void RingBlurRow(uint8_t* outputRow, const uint8_t* source, int32_t sourceRowBytes, int32_t y, int32_t rowRing,
                 int32_t remaining, const SpotImageShape& shape, const double* ringThresholds,
                 const int32_t* passCounts, const QVKRingKernel* ringKernels) noexcept;

// One row of the brightness phase: `destinationRow` receives `sourceRow` (which may be the same row) with
// every sample of a pixel whose ring factor is not exactly 1 scaled by that factor; four channels through
// their complements; only the first sample when `firstChannelOnly`. `rowRing` is RowRing for row `y`.
void RingBrightnessRow(uint8_t* destinationRow, const uint8_t* sourceRow, int32_t y, int32_t rowRing,
                       const SpotImageShape& shape, bool firstChannelOnly, const double* ringThresholds,
                       const double* brightnessFactors) noexcept;

}  // namespace qvk

// One spot-filter call: its parameters, the shape of its source, its tables and its two phases.
class QVKSpotFilterAlgorithm : public QVKClientServicesClient {
public:
    // Wraps `sourceHandle` (not owned) and stores the parameters; raises as the wrapping does.
    QVKSpotFilterAlgorithm(CQVKClientServices* givenServices, QVKImageHandle sourceHandle, int32_t spotCentreX,
                           int32_t spotCentreY, double spotSizeValue, double sharpnessValue, bool applyDarkeningValue,
                           double darkeningValue);

    // The driver: checks the parameters, creates the working images and the result, runs brightness then
    // blur, and writes the result's handle into `resultImage` at the very end.
    void Execute(QVKImageHandle& resultImage);

    // --- ring geometry and per-ring tables (25 entries each) ---
    static void ComputeRingThresholds(int32_t imageWidth, int32_t imageHeight, double* ringThresholds);
    static int32_t FindRing(double squaredDistance, const double* ringThresholds, int32_t hint);
    void ComputePassCounts(int32_t* passCounts) const;
    void ComputeCentreWeights(double* centreWeights) const;
    static void SetRingKernel(QVKRingKernel& kernel, int32_t templateNumber, double centreWeight);
    static void BuildRingKernels(QVKRingKernel* ringKernels, const double* centreWeights);
    static void ComputeBrightnessFactors(double* brightnessFactors, double effectiveDarkening);

    // --- the two phases, on buffers of this call's shape ---
    bool BlurPixel(uint8_t* outputPixel, int32_t x, int32_t y, const uint8_t* source, int32_t sourceRowBytes,
                   const QVKRingKernel& kernel) const;
    // `source` may be a third buffer, the destination or the second buffer (each with its own stride).
    void ApplyRingBlur(uint8_t* destination, int32_t destinationRowBytes, uint8_t* secondBuffer, int32_t secondRowBytes,
                       const uint8_t* source, int32_t sourceRowBytes, const double* ringThresholds,
                       QVKProgressMeterSegment& parent) const;
    // `source` may be the destination (with the same stride): the phase then works in place.
    void ApplyRingBrightness(uint8_t* destination, int32_t destinationRowBytes, const uint8_t* source,
                             int32_t sourceRowBytes, double effectiveDarkening, const double* ringThresholds,
                             QVKProgressMeterSegment& parent) const;

    qvk::SpotImageShape Shape() const {
        return {width, height, channels, bitsPerChannel, bytesPerPixel, centreX, centreY};
    }

    QVKImageType sourceImage;
    int32_t centreX;
    int32_t centreY;
    double spotSize;
    double sharpness;
    bool applyDarkening;
    double darkening;
    int32_t width;
    int32_t height;
    int32_t modelIndex;
    int32_t bitsPerChannel;
    int32_t channels;
    int32_t bytesPerPixel;
    // The instruction set of this call's kernels, read once when the call begins. The scalar target runs
    // the straightforward kernels above; every other target runs the span kernels (SpotFilterKernels),
    // which produce the same bytes.
    qvk::KernelTarget kernelTarget;

private:
    // A stride of either sign whose rows hold a row of this call's pixels without overlapping.
    bool HoldsRow(int32_t rowBytes) const;
    void RequireBlurParameters() const;
};

#endif
