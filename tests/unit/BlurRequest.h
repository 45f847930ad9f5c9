// Calling the blur export on the test host, and checking its result against the model.
#ifndef QVK_TEST_BLUR_REQUEST_H
#define QVK_TEST_BLUR_REQUEST_H

#include <gtest/gtest.h>

#include <algorithm>

#include "BlurModel.h"
#include "TestHost.h"
#include "blur/SeparableConvolution.h"

namespace qvktest {

// Rectangles hold left, right, top, bottom with both edges inclusive, so this one is empty on both
// axes. As a result rectangle it leaves the reach unlimited.
constexpr QVKRect kNoLimit{0, -1, 0, -1};

// What the caller is left with after a request. The handle and rectangle are filled in on failure
// too, so tests can check what a refused call wrote.
struct BlurOutcome {
    bool ok;
    QVKImageHandle result;
    QVKRect resultRect;
};

// A kernelSize of 0 or less takes the size from sigma; sigma 1 then reaches 3 pixels each way.
struct BlurParameters {
    float sigma = 1.0f;
    int32_t kernelSize = 0;
    bool noEdgeRenormalise = false;
};

// The export takes resultRect by reference and rewrites it. Here that is the by-value parameter,
// so the caller's rectangle stays as it was and the new one comes back in the outcome.
inline BlurOutcome Blur(TestHost& host, QVKImageHandle source, QVKRect rect, QVKRect resultRect = kNoLimit,
                        BlurParameters p = {}) {
    QVKImageHandle result = reinterpret_cast<QVKImageHandle>(uintptr_t{0xBAD});  // must be cleared on entry
    const bool ok =
        QVKGaussianBlur(&host, source, rect, result, resultRect, p.sigma, p.kernelSize, p.noEdgeRenormalise);
    return {ok, result, resultRect};
}

// Takes the weights from the engine's own kernel class, so the model comparison tests how they are
// applied, not their values. The separate host keeps these calls out of the log and fault counts
// of the host under test, and the weights are copied before the kernel dies.
inline ModelKernel KernelOf(BlurParameters p) {
    TestHost quiet;
    const QVKGaussianKernel kernel(&quiet, p.sigma, p.kernelSize, p.kernelSize / 2);
    return {std::vector<float>(kernel.weights.get(), kernel.weights.get() + kernel.size), kernel.firstOffset};
}

// Disjoint inputs are not normalised: 0..99 with 500..600 gives 500..99, which reads as empty
// because right is below left.
inline QVKRect Intersect(QVKRect a, QVKRect b) {
    return {std::max(a.left, b.left), std::min(a.right, b.right), std::max(a.top, b.top), std::min(a.bottom, b.bottom)};
}

// Every sample of `result` (covering `resultRect`) against the model's blur of `work` of `source`.
inline void ExpectModelResult(TestHost& host, QVKImageHandle source, QVKImageHandle result, QVKRect work,
                              QVKRect resultRect, BlurParameters p) {
    const int32_t model = host.Model(source);
    const int32_t channels = Channels(model);
    const float maximum = BitsPerChannel(model) == 16 ? 65535.0f : 255.0f;
    // The model works in source coordinates, while the result image starts at 0,0. With
    // resultRect.left at -3, model column -3 is therefore column 0 of the result.
    Plane expected = ModelBlur([&](int32_t x, int32_t y, int32_t c) { return host.Sample(source, x, y, c); }, channels,
                               maximum, work, resultRect, KernelOf(p), p.noEdgeRenormalise);
    // Counts each differing sample but prints only the first three, so a wholly wrong picture
    // doesn't flood the output.
    int32_t wrong = 0;
    for (int32_t y = resultRect.top; y <= resultRect.bottom; ++y)
        for (int32_t x = resultRect.left; x <= resultRect.right; ++x)
            for (int32_t c = 0; c < channels; ++c)
                if (host.Sample(result, x - resultRect.left, y - resultRect.top, c) != expected.At(x, y, c) &&
                    ++wrong <= 3)
                    ADD_FAILURE() << "sample " << c << " of (" << x << ", " << y
                                  << "): " << host.Sample(result, x - resultRect.left, y - resultRect.top, c)
                                  << " != model " << expected.At(x, y, c);
    EXPECT_EQ(wrong, 0);
}

// The same for a masked blur; `mask` covers `maskBounds` of the source.
inline void ExpectModelMaskedResult(TestHost& host, QVKImageHandle source, QVKImageHandle mask, QVKRect maskBounds,
                                    QVKImageHandle result, QVKRect work, QVKRect resultRect, BlurParameters p) {
    const int32_t model = host.Model(source);
    const int32_t channels = Channels(model);
    const float maximum = BitsPerChannel(model) == 16 ? 65535.0f : 255.0f;
    // The mask's pixel 0,0 lies at the corner of maskBounds, hence the subtraction; it has one
    // channel, so the channel argument is ignored.
    MaskedPlanes expected = ModelBlurMasked(
        [&](int32_t x, int32_t y, int32_t c) { return host.Sample(source, x, y, c); },
        [&](int32_t x, int32_t y, int32_t) { return host.Sample(mask, x - maskBounds.left, y - maskBounds.top, 0); },
        channels, maximum, work, resultRect, KernelOf(p), p.noEdgeRenormalise);
    const QVKImageHandle resultMask = host.AttachedMask(result);
    // This leaves only the helper, not the calling test, which goes on with its failure recorded.
    ASSERT_NE(resultMask, nullptr);
    int32_t wrong = 0;
    for (int32_t y = resultRect.top; y <= resultRect.bottom; ++y)
        for (int32_t x = resultRect.left; x <= resultRect.right; ++x) {
            const int32_t rx = x - resultRect.left, ry = y - resultRect.top;
            // A pixel counts once as wrong, whether its mask, one channel or several differ.
            bool same = host.Sample(resultMask, rx, ry, 0) == expected.mask.At(x, y, 0);
            for (int32_t c = 0; c < channels; ++c)
                same = same && host.Sample(result, rx, ry, c) == expected.colour.At(x, y, c);
            if (!same && ++wrong <= 3) ADD_FAILURE() << "pixel (" << x << ", " << y << ") differs from the model";
        }
    EXPECT_EQ(wrong, 0);
}

}  // namespace qvktest

#endif
