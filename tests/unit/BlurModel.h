// A small independent model of the blur for tests: the whole image at once in source coordinates, no tiles,
// no aprons, no buffers of the engine. Only the arithmetic of one sample is shared with the engine by
// definition: taps in order, products rounded to float before they are added, + 0.5, truncate, clamp.
#ifndef QVK_TEST_BLUR_MODEL_H
#define QVK_TEST_BLUR_MODEL_H

#include <cstdint>
#include <functional>
#include <vector>

#include "QVKFilters.h"

namespace qvktest {

struct ModelKernel {
    std::vector<float> weights;
    int32_t firstOffset;
};

// Samples of a rectangle in source coordinates, `channels` per pixel.
struct Plane {
    QVKRect area;
    int32_t channels;
    std::vector<uint32_t> samples;

    Plane(QVKRect rect, int32_t channelCount)
        : area(rect),
          channels(channelCount),
          samples(static_cast<size_t>(rect.right - rect.left + 1) * (rect.bottom - rect.top + 1) * channelCount) {}
    uint32_t& At(int32_t x, int32_t y, int32_t c) {
        return samples[(static_cast<size_t>(y - area.top) * (area.right - area.left + 1) + (x - area.left)) * channels +
                       c];
    }
};

using SampleAt = std::function<uint32_t(int32_t x, int32_t y, int32_t c)>;

inline uint32_t ModelStore(float v, float maximum) {
    if (v <= 0.0f) return 0;
    if (v >= maximum) return static_cast<uint32_t>(maximum);
    return static_cast<uint32_t>(v);
}

using LineSample = std::function<uint32_t(int32_t position, int32_t channel)>;

// One plain output sample from the taps centre + k that lie in [low, high].
inline uint32_t ModelSample(const LineSample& tap, int32_t channel, int32_t centre, int32_t low, int32_t high,
                            const ModelKernel& kernel, float maximum, bool noEdgeRenormalise) {
    float sum = 0.0f, covered = 0.0f;
    for (size_t i = 0; i < kernel.weights.size(); ++i) {
        const int32_t at = centre + kernel.firstOffset + static_cast<int32_t>(i);
        if (at < low || at > high) continue;
        const float product = static_cast<float>(tap(at, channel)) * kernel.weights[i];
        sum += product;
        covered += kernel.weights[i];
    }
    if (covered <= 0.0f) return 0u;
    return ModelStore((noEdgeRenormalise ? sum : sum / covered) + 0.5f, maximum);
}

// One mask-weighted output pixel: false when no opaque tap reaches it (it is then left alone).
inline bool ModelMaskedPixel(const LineSample& colour, const LineSample& mask, int32_t channels, int32_t centre,
                             int32_t low, int32_t high, const ModelKernel& kernel, float maximum,
                             bool noEdgeRenormalise, std::vector<uint32_t>& pixel, uint32_t& maskValue) {
    std::vector<float> sums(channels, 0.0f);
    float weighted = 0.0f, covered = 0.0f;
    for (size_t i = 0; i < kernel.weights.size(); ++i) {
        const int32_t at = centre + kernel.firstOffset + static_cast<int32_t>(i);
        if (at < low || at > high) continue;
        const float w = kernel.weights[i];
        const float h = static_cast<float>(mask(at, 0)) * w;
        if (h > 0.0f)
            for (int32_t c = 0; c < channels; ++c) {
                const float product = static_cast<float>(colour(at, c)) * h;
                sums[c] += product;
            }
        weighted += h;
        covered += w;
    }
    if (weighted <= 0.0f || covered <= 0.0f) return false;
    maskValue = ModelStore((noEdgeRenormalise ? weighted : weighted / covered) + 0.5f, 255.0f);
    pixel.assign(channels, 0);
    if (maskValue == 0) return true;
    for (int32_t c = 0; c < channels; ++c)
        pixel[c] = ModelStore(sums[c] / weighted + 0.5f, maximum);
    return true;
}

// The plain blur of the pixels of `work` into `resultArea`: rows first, then columns.
inline Plane ModelBlur(const SampleAt& source, int32_t channels, float maximum, QVKRect work, QVKRect resultArea,
                       const ModelKernel& kernel, bool noEdgeRenormalise) {
    Plane horizontal(QVKRect{resultArea.left, resultArea.right, work.top, work.bottom}, channels);
    for (int32_t y = work.top; y <= work.bottom; ++y)
        for (int32_t x = resultArea.left; x <= resultArea.right; ++x)
            for (int32_t c = 0; c < channels; ++c)
                horizontal.At(x, y, c) = ModelSample([&](int32_t u, int32_t ch) { return source(u, y, ch); }, c, x,
                                                     work.left, work.right, kernel, maximum, noEdgeRenormalise);
    Plane result(resultArea, channels);
    for (int32_t y = resultArea.top; y <= resultArea.bottom; ++y)
        for (int32_t x = resultArea.left; x <= resultArea.right; ++x)
            for (int32_t c = 0; c < channels; ++c)
                result.At(x, y, c) = ModelSample([&](int32_t t, int32_t ch) { return horizontal.At(x, t, ch); }, c, y,
                                                 work.top, work.bottom, kernel, maximum, noEdgeRenormalise);
    return result;
}

// The mask-weighted blur: colour and mask of `work` into colour and mask planes over `resultArea`.
struct MaskedPlanes {
    Plane colour, mask;
};

inline MaskedPlanes ModelBlurMasked(const SampleAt& colour, const SampleAt& mask, int32_t channels, float maximum,
                                    QVKRect work, QVKRect resultArea, const ModelKernel& kernel,
                                    bool noEdgeRenormalise) {
    // Planes start at 0: pixels that no opaque tap reaches keep it.
    const auto pass = [&](const LineSample& lineColour, const LineSample& lineMask, int32_t centre, int32_t low,
                          int32_t high, Plane& outColour, Plane& outMask, int32_t x, int32_t y) {
        std::vector<uint32_t> pixel;
        uint32_t maskValue = 0;
        if (!ModelMaskedPixel(lineColour, lineMask, channels, centre, low, high, kernel, maximum, noEdgeRenormalise,
                              pixel, maskValue))
            return;
        outMask.At(x, y, 0) = maskValue;
        for (int32_t c = 0; c < channels; ++c)
            outColour.At(x, y, c) = pixel[c];
    };
    const QVKRect middle{resultArea.left, resultArea.right, work.top, work.bottom};
    Plane middleColour(middle, channels), middleMask(middle, 1);
    for (int32_t y = work.top; y <= work.bottom; ++y)
        for (int32_t x = resultArea.left; x <= resultArea.right; ++x)
            pass([&](int32_t u, int32_t c) { return colour(u, y, c); },
                 [&](int32_t u, int32_t) { return mask(u, y, 0); }, x, work.left, work.right, middleColour, middleMask,
                 x, y);
    MaskedPlanes result{Plane(resultArea, channels), Plane(resultArea, 1)};
    for (int32_t y = resultArea.top; y <= resultArea.bottom; ++y)
        for (int32_t x = resultArea.left; x <= resultArea.right; ++x)
            pass([&](int32_t t, int32_t c) { return middleColour.At(x, t, c); },
                 [&](int32_t t, int32_t) { return middleMask.At(x, t, 0); }, y, work.top, work.bottom, result.colour,
                 result.mask, x, y);
    return result;
}

}  // namespace qvktest

#endif
