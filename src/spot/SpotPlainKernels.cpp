#include "spot/SpotPlainKernels.h"

#include <cstring>

namespace {

template <typename Sample>
Sample LoadSample(const uint8_t* pixel, int32_t channel) noexcept {
    Sample sample;  // by bytes: a 16-bit sample of a host row need not be aligned
    std::memcpy(&sample, pixel + sizeof(Sample) * channel, sizeof(Sample));
    return sample;
}

template <typename Sample>
void StoreSample(uint8_t* pixel, int32_t channel, Sample sample) noexcept {
    std::memcpy(pixel + sizeof(Sample) * channel, &sample, sizeof(Sample));
}

template <typename Sample>
bool KernelAverage(uint8_t* outputPixel, int32_t x, int32_t y, const uint8_t* source, int32_t sourceRowBytes,
                   const QVKRingKernel& kernel, const qvk::SpotImageShape& shape) noexcept {
    double sums[4] = {0.0, 0.0, 0.0, 0.0};
    double weightSum = 0.0;
    // Taps in row order, then column order: the sums depend on the order of their additions. Taps outside the
    // image count in neither the sums nor the weight sum, so a border pixel is averaged over those that exist.
    for (int32_t row = 0; row < 3; ++row) {
        const int32_t sourceY = y - 1 + row;
        if (sourceY < 0) continue;
        if (sourceY >= shape.height) break;
        const uint8_t* sourceRow = source + int64_t{sourceRowBytes} * sourceY;
        for (int32_t column = 0; column < 3; ++column) {
            const int32_t sourceX = x - 1 + column;
            if (sourceX < 0) continue;
            if (sourceX >= shape.width) break;
            const double weight = kernel.weights[row][column];
            if (weight != 0.0) {
                const uint8_t* pixel = sourceRow + int64_t{shape.bytesPerPixel} * sourceX;
                for (int32_t channel = 0; channel < shape.channels; ++channel) {
                    sums[channel] += static_cast<double>(LoadSample<Sample>(pixel, channel)) * weight;
                }
            }
            weightSum += weight;
        }
    }
    if (!(weightSum > 0.0)) return false;
    for (int32_t channel = 0; channel < shape.channels; ++channel) {
        // A quarter, not a half, before truncating toward zero. With no negative weight the quotient lies
        // within the taps' samples, so the result stays in the sample range.
        const double average = sums[channel] / weightSum + 0.25;
        StoreSample(outputPixel, channel, static_cast<Sample>(static_cast<int32_t>(average)));
    }
    return true;
}

// v x f truncated toward zero, within 0..maximum. A NaN product (never from the factor table) gives 0.
uint32_t ScaledSample(uint32_t sample, double factor, uint32_t maximum) noexcept {
    const double scaled = static_cast<double>(sample) * factor;
    if (!(scaled > 0.0)) return 0;
    if (scaled >= static_cast<double>(maximum)) return maximum;
    return static_cast<uint32_t>(scaled);
}

template <typename Sample>
void ScalePixel(uint8_t* pixel, int32_t channels, bool firstChannelOnly, double factor) noexcept {
    constexpr uint32_t kMaximum = sizeof(Sample) == 1 ? 255u : 65535u;
    if (firstChannelOnly) {
        StoreSample(pixel, 0, static_cast<Sample>(ScaledSample(LoadSample<Sample>(pixel, 0), factor, kMaximum)));
        return;
    }
    for (int32_t channel = 0; channel < channels; ++channel) {
        const uint32_t sample = LoadSample<Sample>(pixel, channel);
        // Four channels are scaled through their complements: a darkening raises them toward the maximum.
        const uint32_t scaled = channels == 4 ? kMaximum - ScaledSample(kMaximum - sample, factor, kMaximum)
                                              : ScaledSample(sample, factor, kMaximum);
        StoreSample(pixel, channel, static_cast<Sample>(scaled));
    }
}

}  // namespace

namespace qvk {

double SquaredDistance(int32_t x, int32_t y, int32_t centreX, int32_t centreY) noexcept {
    const double dx = static_cast<double>(int64_t{x} - centreX);
    const double dy = static_cast<double>(int64_t{y} - centreY);
    return dx * dx + dy * dy;
}

int32_t RowRing(int32_t y, int32_t previousRowRing, const SpotImageShape& shape,
                const double* ringThresholds) noexcept {
    return RingOfSquaredDistance(SquaredDistance(0, y, shape.centreX, shape.centreY), ringThresholds, previousRowRing);
}

bool RingKernelAverage(uint8_t* outputPixel, int32_t x, int32_t y, const uint8_t* source, int32_t sourceRowBytes,
                       const QVKRingKernel& kernel, const SpotImageShape& shape) noexcept {
    if (kernel.isIdentity) return true;
    return shape.bitsPerChannel == 16
               ? KernelAverage<uint16_t>(outputPixel, x, y, source, sourceRowBytes, kernel, shape)
               : KernelAverage<uint8_t>(outputPixel, x, y, source, sourceRowBytes, kernel, shape);
}

void RingBlurRow(uint8_t* outputRow, const uint8_t* source, int32_t sourceRowBytes, int32_t y, int32_t rowRing,
                 int32_t remaining, const SpotImageShape& shape, const double* ringThresholds,
                 const int32_t* passCounts, const QVKRingKernel* ringKernels) noexcept {
    std::memmove(outputRow, source + int64_t{sourceRowBytes} * y, static_cast<size_t>(shape.RowLength()));
    // Neighbouring pixels lie at most one ring apart (a ring is at least a pixel wide), so each hinted
    // lookup finds the ring a full search would.
    int32_t ring = rowRing;
    for (int32_t x = 0; x < shape.width; ++x) {
        ring = RingOfSquaredDistance(SquaredDistance(x, y, shape.centreX, shape.centreY), ringThresholds, ring);
        if (passCounts[ring] < remaining) continue;
        // A pixel the average does not write keeps the copied source value.
        RingKernelAverage(outputRow + int64_t{shape.bytesPerPixel} * x, x, y, source, sourceRowBytes, ringKernels[ring],
                          shape);
    }
}

void RingBlurPass(uint8_t* output, int32_t outputRowBytes, const uint8_t* input, int32_t inputRowBytes,
                  int32_t firstRow, int32_t endRow, int32_t remaining, bool /*outputHoldsCopies*/,
                  const SpotImageShape& shape, const double* ringThresholds, const int32_t* passCounts,
                  const QVKRingKernel* ringKernels) noexcept {
    // A band's first row searches every ring: it finds the ring that the hinted walk from the top would.
    int32_t rowRing = kNoRingHint;
    for (int32_t y = firstRow; y < endRow; ++y) {
        rowRing = RowRing(y, rowRing, shape, ringThresholds);
        RingBlurRow(output + int64_t{outputRowBytes} * y, input, inputRowBytes, y, rowRing, remaining, shape,
                    ringThresholds, passCounts, ringKernels);
    }
}

void RingBrightnessRow(uint8_t* destinationRow, const uint8_t* sourceRow, int32_t y, int32_t rowRing,
                       const SpotImageShape& shape, bool firstChannelOnly, const double* ringThresholds,
                       const double* brightnessFactors) noexcept {
    // Each sample depends only on itself, so scaling the copy in place equals scaling from the source.
    if (destinationRow != sourceRow) std::memmove(destinationRow, sourceRow, static_cast<size_t>(shape.RowLength()));
    int32_t ring = rowRing;
    for (int32_t x = 0; x < shape.width; ++x) {
        ring = RingOfSquaredDistance(SquaredDistance(x, y, shape.centreX, shape.centreY), ringThresholds, ring);
        const double factor = brightnessFactors[ring];
        if (factor == 1.0) continue;
        uint8_t* pixel = destinationRow + int64_t{shape.bytesPerPixel} * x;
        if (shape.bitsPerChannel == 16) {
            ScalePixel<uint16_t>(pixel, shape.channels, firstChannelOnly, factor);
        } else {
            ScalePixel<uint8_t>(pixel, shape.channels, firstChannelOnly, factor);
        }
    }
}

}  // namespace qvk
