// The spot filter: 25 rings about a centre, a per-ring brightness phase, then up to 50 passes of a 3x3
// weighted average in which each ring takes part in its own, outward growing number of passes.
//
// This is the driver: the operations of QVKSpotFilterAlgorithm build the per-ring tables, check the
// preconditions, call the host and step progress; the pixel work goes to the kernels of one instruction set
// (SpotDispatch).
#ifndef QVK_SPOT_FILTER_H
#define QVK_SPOT_FILTER_H

#include <cstdint>

#include "host/QVKClientServices.h"
#include "host/QVKImage.h"
#include "host/QVKProgress.h"
#include "simd/InstructionSets.h"
#include "spot/SpotPlainKernels.h"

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
    // The instruction set of this call's kernels, read once when the call begins; every one gives the same
    // bytes.
    qvk::InstructionSet instructionSet;

private:
    // A stride of either sign whose rows hold a row of this call's pixels without overlapping.
    bool HoldsRow(int32_t rowBytes) const;
    void RequireBlurParameters() const;
};

#endif
