#include "blur/BlurPlainKernels.h"

#include <cstring>

namespace qvk {
namespace {

int64_t BytesPerSample(SampleType type) {
    return type == SampleType::k16Bit ? 2 : 1;
}
float MaximumSample(SampleType type) {
    return type == SampleType::k16Bit ? 65535.0f : 255.0f;
}

// 16-bit samples may sit at odd addresses in a host's buffer: read and write them bytewise.
float ReadSample(const uint8_t* at, SampleType type) {
    if (type == SampleType::k8Bit) return static_cast<float>(*at);
    uint16_t sample;
    std::memcpy(&sample, at, sizeof sample);
    return static_cast<float>(sample);
}

void WriteSample(uint8_t* at, SampleType type, uint32_t value) {
    if (type == SampleType::k8Bit) {
        *at = static_cast<uint8_t>(value);
        return;
    }
    const uint16_t sample = static_cast<uint16_t>(value);
    std::memcpy(at, &sample, sizeof sample);
}

// v already holds the + 0.5, so truncation toward zero rounds halves up; then clamp to the sample range.
uint32_t StoredSample(float v, float maximum) {
    if (v <= 0.0f) return 0;
    if (v >= maximum) return static_cast<uint32_t>(maximum);
    return static_cast<uint32_t>(v);
}

// The taps of one output sample lie on a line of `extent` input samples, `step` bytes apart (one pixel
// along a row, one row stride down a column); the output is centred on input position `centre`. Only
// covered taps form an address.
uint32_t FilteredSample(const uint8_t* line, int64_t step, int64_t extent, int64_t centre, SampleType type, Taps taps,
                        bool noEdgeRenormalise) {
    float sum = 0.0f;
    float covered = 0.0f;
    for (int32_t i = 0; i < taps.size; ++i) {
        const int64_t position = centre + taps.firstOffset + i;
        if (position < 0 || position >= extent) continue;
        const float w = taps.weights[i];
        const float product = ReadSample(line + position * step, type) * w;  // rounded before it is added
        sum = sum + product;
        covered = covered + w;
    }
    if (covered <= 0.0f) return 0;
    const float v = (noEdgeRenormalise ? sum : sum / covered) + 0.5f;
    return StoredSample(v, MaximumSample(type));
}

// One output pixel of the mask-weighted passes. Each tap's weight is scaled by the mask under it, so
// transparent pixels give no colour; the mask is the weighted mean of the mask over the covered taps (the
// plain weighted sum with `noEdgeRenormalise`) and the colour is divided by the mask-weighted sum in both
// modes. A pixel whose mask comes out 0 is not written at all.
void FilteredMaskedPixel(const uint8_t* colourLine, int64_t colourStep, const uint8_t* maskLine, int64_t maskStep,
                         int64_t extent, int64_t centre, uint8_t* outputPixel, uint8_t* outputMask, int32_t channels,
                         SampleType type, Taps taps, bool noEdgeRenormalise) {
    const int64_t bytesPerSample = BytesPerSample(type);
    float sums[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float maskWeighted = 0.0f;  // SWM
    float covered = 0.0f;       // SW: a covered tap counts here even when its mask is 0
    for (int32_t i = 0; i < taps.size; ++i) {
        const int64_t position = centre + taps.firstOffset + i;
        if (position < 0 || position >= extent) continue;
        const float w = taps.weights[i];
        const float h = static_cast<float>(maskLine[position * maskStep]) * w;
        if (h > 0.0f) {
            const uint8_t* pixel = colourLine + position * colourStep;
            for (int32_t c = 0; c < channels; ++c) {
                const float product = ReadSample(pixel + c * bytesPerSample, type) * h;  // rounded, then added
                sums[c] = sums[c] + product;
            }
        }
        maskWeighted = maskWeighted + h;
        covered = covered + w;
    }
    if (maskWeighted <= 0.0f || covered <= 0.0f) return;

    const float m = (noEdgeRenormalise ? maskWeighted : maskWeighted / covered) + 0.5f;
    const uint32_t mask = StoredSample(m, 255.0f);
    *outputMask = static_cast<uint8_t>(mask);
    if (mask == 0) return;
    for (int32_t c = 0; c < channels; ++c) {
        const float v = sums[c] / maskWeighted + 0.5f;
        WriteSample(outputPixel + c * bytesPerSample, type, StoredSample(v, MaximumSample(type)));
    }
}

}  // namespace

void ConvolveRow(const uint8_t* inputRow, int32_t inputWidth, uint8_t* outputRow, int32_t outputWidth, int32_t xOffset,
                 int32_t channels, SampleType type, Taps taps, bool noEdgeRenormalise) noexcept {
    const int64_t bytesPerSample = BytesPerSample(type);
    const int64_t bytesPerPixel = bytesPerSample * channels;
    for (int64_t x = 0; x < outputWidth; ++x) {
        for (int32_t c = 0; c < channels; ++c) {
            const uint32_t value = FilteredSample(inputRow + c * bytesPerSample, bytesPerPixel, inputWidth, x + xOffset,
                                                  type, taps, noEdgeRenormalise);
            WriteSample(outputRow + x * bytesPerPixel + c * bytesPerSample, type, value);
        }
    }
}

void ConvolveColumns(InputPlane input, OutputPlane output, int32_t yOffset, int32_t firstSampleColumn,
                     int32_t sampleColumnCount, SampleType type, Taps taps, bool noEdgeRenormalise) noexcept {
    const int64_t bytesPerSample = BytesPerSample(type);
    for (int64_t s = firstSampleColumn; s < int64_t{firstSampleColumn} + sampleColumnCount; ++s) {
        for (int64_t y = 0; y < output.height; ++y) {
            const uint32_t value = FilteredSample(input.data + s * bytesPerSample, input.rowBytes, input.height,
                                                  y + yOffset, type, taps, noEdgeRenormalise);
            WriteSample(output.Row(y) + s * bytesPerSample, type, value);
        }
    }
}

void ConvolveRowMasked(const uint8_t* inputRow, const uint8_t* inputMaskRow, int32_t inputWidth, uint8_t* outputRow,
                       uint8_t* outputMaskRow, int32_t outputWidth, int32_t xOffset, int32_t channels, SampleType type,
                       Taps taps, bool noEdgeRenormalise) noexcept {
    const int64_t bytesPerPixel = BytesPerSample(type) * channels;
    for (int64_t x = 0; x < outputWidth; ++x) {
        FilteredMaskedPixel(inputRow, bytesPerPixel, inputMaskRow, 1, inputWidth, x + xOffset,
                            outputRow + x * bytesPerPixel, outputMaskRow + x, channels, type, taps, noEdgeRenormalise);
    }
}

void ConvolveColumnsMasked(InputPlane input, InputPlane inputMask, OutputPlane output, OutputPlane outputMask,
                           int32_t yOffset, int32_t firstColumn, int32_t columnCount, int32_t channels, SampleType type,
                           Taps taps, bool noEdgeRenormalise) noexcept {
    const int64_t bytesPerPixel = BytesPerSample(type) * channels;
    for (int64_t x = firstColumn; x < int64_t{firstColumn} + columnCount; ++x) {
        for (int64_t y = 0; y < output.height; ++y) {
            FilteredMaskedPixel(input.data + x * bytesPerPixel, input.rowBytes, inputMask.data + x, inputMask.rowBytes,
                                input.height, y + yOffset, output.Row(y) + x * bytesPerPixel, outputMask.Row(y) + x,
                                channels, type, taps, noEdgeRenormalise);
        }
    }
}

}  // namespace qvk
