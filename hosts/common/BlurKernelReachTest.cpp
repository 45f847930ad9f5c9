/*
 * Checks the kernel arithmetic against extents worked out by hand, then the vanishing weights and
 * the band count at both ends of its range.
 */
#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

#include "BlurKernelReach.h"

namespace qvk {
namespace {

struct ExtentCase {
    float sigma;
    int32_t kernelSize;
    int32_t first, last;
};

// The automatic size is 2 ceil(2.5 sigma) + 1 taps; a given even size reaches one tap further to the left.
TEST(BlurKernelReach, ExtentsFollowTheEnginesRule) {
    // Sigma 0.4 depends on single precision: the product with 2.5 rounds to exactly 1, where
    // double arithmetic would land just above it and give a half width of 2.
    for (const ExtentCase& c :
         {ExtentCase{1.0f, 0, -3, 3}, ExtentCase{0.4f, 0, -1, 1}, ExtentCase{3.0f, 0, -8, 8},
          ExtentCase{2.0f, 4, -2, 1}, ExtentCase{2.0f, 1, 0, 0}, ExtentCase{800.0f, 4001, -2000, 2000}}) {
        SCOPED_TRACE(testing::Message() << "sigma " << c.sigma << ", size " << c.kernelSize);
        const KernelExtent extent = KernelExtentOf(c.sigma, c.kernelSize);
        EXPECT_EQ(extent.firstOffset, c.first);
        EXPECT_EQ(extent.lastOffset, c.last);
    }
    EXPECT_THROW(KernelExtentOf(1e30f, 0), std::invalid_argument);
    EXPECT_THROW(KernelExtentOf(1.0f, (1 << 24) + 1), std::invalid_argument);
    EXPECT_THROW(KernelExtentOf(std::numeric_limits<float>::quiet_NaN(), 0), std::invalid_argument);
}

TEST(BlurKernelReach, OuterWeightsVanishOnlyFarOutOfANarrowKernel) {
    EXPECT_FALSE(KernelWeightsVanish(1.0f, 0));
    // The outermost tap is at 4, so the exponent is -16 / 0.5 = -32: tiny, but still above zero as
    // a float. Size 101 puts it at 50, and exp(-5000) is zero.
    EXPECT_FALSE(KernelWeightsVanish(0.5f, 9));
    EXPECT_TRUE(KernelWeightsVanish(0.5f, 101));
}

TEST(BlurKernelReach, BandsKeepTheirTilesWithinTheBudget) {
    EXPECT_EQ(BandsWithinTileMemory({-3, 3}, 256, 256, 3, false), kMaxBands);
    // 3 x (4096 + 4000)^2 x (8 + 1) bytes a call: more than the budget for even two.
    EXPECT_EQ(BandsWithinTileMemory({-2000, 2000}, 4096, 4096, 8, true), 1);
    // Each tile is 1824 pixels a side, which gives 71 calls without a mask and 53 with one.
    const int32_t plain = BandsWithinTileMemory({-400, 400}, 1024, 1024, 3, false);
    const int32_t masked = BandsWithinTileMemory({-400, 400}, 1024, 1024, 3, true);
    EXPECT_GT(plain, masked);
    EXPECT_GE(masked, 1);
}

}  // namespace
}  // namespace qvk
