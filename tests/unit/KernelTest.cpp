// Convolution kernels: sizes, offsets and normalised weights of the sampled Gaussian.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "RaisedCode.h"
#include "TestHost.h"
#include "blur/SeparableConvolution.h"

namespace {

using qvktest::RaisedCode;
using qvktest::TestHost;

// The kernel keeps its weights in a bare array with the length held apart in size. Copying them
// into a vector lets the tests index and loop over exactly size taps.
std::vector<float> Weights(const QVK1DConvolutionKernel& kernel) {
    return std::vector<float>(kernel.weights.get(), kernel.weights.get() + kernel.size);
}

TEST(GaussianKernel, DocumentedSizesAndWeights) {
    struct Case {
        float sigma;
        int32_t requestedSize, halfWidth;
        int32_t size, firstOffset;
        std::vector<float> weights;  // empty: not documented beyond the size
    };
    // With a requested size of 0 or less, the half width is 2.5 * sigma rounded up and the size is
    // twice that plus 1. Sigma 1 gives 2.5, so 3 and 7 taps; sigma 0.41 gives 1.025, so 2 and 5
    // taps. An explicit size keeps the given half width, and the first offset is its negative.
    const Case cases[] = {
        {1.0f, 0, 0, 7, -3, {0.00443305f, 0.0540056f, 0.242036f, 0.399050f, 0.242036f, 0.0540056f, 0.00443305f}},
        {2.0f, 0, 0, 11, -5, {}},
        {0.4f, 0, 0, 3, -1, {}},  // 0.4 * 2.5 is exactly 1 in single precision
        {0.41f, 0, 0, 5, -2, {}},
        {1.0f, 4, 2, 4, -2, {0.0576288f, 0.258274f, 0.425822f, 0.258274f}},  // even: lopsided to the negative
        {1.0f, 1, 0, 1, 0, {1.0f}},
        {1.0f, -5, 9, 7, -3, {}},  // a size of 0 or less derives its own half width
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "sigma " << c.sigma << " size " << c.requestedSize);
        TestHost host;
        const QVKGaussianKernel kernel(&host, c.sigma, c.requestedSize, c.halfWidth);
        EXPECT_EQ(kernel.size, c.size);
        EXPECT_EQ(kernel.firstOffset, c.firstOffset);
        EXPECT_EQ(kernel.LastOffset(), c.firstOffset + c.size - 1);
        const std::vector<float> weights = Weights(kernel);
        // Each weight is exp(-x * x / (2 * sigma * sigma)) divided by the sum of all taps. For
        // size 4 the offsets -2 to 1 give 0.1353, 0.6065, 1 and 0.6065, summing to 2.3484, and
        // 0.1353 / 2.3484 is 0.0576.
        for (size_t i = 0; i < c.weights.size(); ++i)
            EXPECT_NEAR(weights[i], c.weights[i], 2e-6f * c.weights[i]);
        float sum = 0.0f;
        for (float w : weights)
            sum += w;
        EXPECT_NEAR(sum, 1.0f, 1e-6f);
        // Only a kernel centred on 0 can mirror; the one running from -2 to 1 is skipped. Mirrored
        // taps must be equal to the last bit, not merely close.
        if (c.firstOffset + c.size - 1 == -c.firstOffset) {
            for (size_t i = 0; i < weights.size(); ++i)
                EXPECT_EQ(weights[i], weights[weights.size() - 1 - i]);
        }
        EXPECT_TRUE(host.Calls().empty()) << "a kernel never calls the host";
    }
}

// 2.5 * 0.1 rounds up to a half width of 1. The outer taps are about exp(-50), or 1.9e-22, which
// single precision still holds, so they are neither dropped nor refused.
TEST(GaussianKernel, TinySigmaKeepsItsVanishingOuterTaps) {
    TestHost host;
    const QVKGaussianKernel kernel(&host, 0.1f, 0, 0);
    ASSERT_EQ(kernel.size, 3);
    EXPECT_NEAR(kernel.weights[0], 1.9e-22f, 0.05e-22f);
    EXPECT_EQ(kernel.weights[0], kernel.weights[2]);
}

// The base kernel gives its taps equal shares of 1, so four taps weigh 0.25 whatever the 3.0 says.
// Half width 1 with size 4 covers offsets -1 to 2.
TEST(GaussianKernel, UniformBaseKernel) {
    TestHost host;
    const QVK1DConvolutionKernel kernel(&host, 3.0f, 4, 1);
    EXPECT_EQ(kernel.firstOffset, -1);
    for (float w : Weights(kernel))
        EXPECT_EQ(w, 0.25f);
}

// 1 << 24 taps is the last accepted size; one more is refused with 5 below. The large sigma keeps
// the outermost weight, about exp(-35), above zero, which would otherwise be a reason to refuse.
TEST(GaussianKernel, LargestKernelThatATileImageCanHold) {
    QVKGaussianKernel kernel(nullptr, 1.0e6f, 1 << 24, 1 << 23);
    EXPECT_EQ(kernel.size, 1 << 24);
    EXPECT_EQ(kernel.firstOffset, -(1 << 23));
}

TEST(GaussianKernel, RefusedSigmasAndSizes) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        float sigma;
        int32_t requestedSize, halfWidth;
        int32_t code;
    };
    // Code 2 covers bad sigmas and sizes or offsets that leave 32 bits, 3 covers vanishing outer
    // weights, and 5 a kernel too long for a tile image. Sigma 1e8 asks for 500,000,001 taps,
    // which fits 32 bits and so gets 5. In the last offset case the taps start at 2 and would end
    // at 2^31.
    const Case cases[] = {
        {"zero sigma", 0.0f, 0, 0, 2},
        {"negative sigma", -1.0f, 7, 3, 2},
        {"not a number", nan, 0, 0, 2},
        {"not a number, explicit size", nan, 5, 2, 2},
        {"infinite", inf, 5, 2, 2},
        {"negative infinity", -inf, 0, 0, 2},
        {"automatic size past 32 bits", 1.0e9f, 0, 0, 2},
        {"automatic size just past 32 bits", 4.3e8f, 0, 0, 2},  // half width 1.075e9: 2h + 1 > 2^31 - 1
        {"first offset not a 32-bit value", 1.0f, 3, std::numeric_limits<int32_t>::min(), 2},
        {"last offset not a 32-bit value", 1.0f, std::numeric_limits<int32_t>::max(), -2, 2},
        {"outer weights round to zero", 0.05f, 0, 0, 3},  // exp(-200) is 0 in single precision
        // Tile images of 2^48 pixels or more cannot exist: refused before gigabytes of weights are made.
        {"more taps than any tile image can hold", 1.0f, (1 << 24) + 1, 1 << 23, 5},
        {"automatic size beyond any tile image", 1.0e8f, 0, 0, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestHost host;
        EXPECT_EQ(RaisedCode([&] { QVKGaussianKernel kernel(&host, c.sigma, c.requestedSize, c.halfWidth); }), c.code);
        EXPECT_TRUE(host.Calls().empty());
    }
}

}  // namespace
