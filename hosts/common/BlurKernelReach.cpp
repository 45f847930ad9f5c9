/*
 * Works out where a blur kernel's taps lie from its sigma and size, and refuses sizes past the
 * limit. The weight check builds on that extent, while the band count takes an extent from its
 * caller and sets it against a fixed memory budget.
 */
#include "BlurKernelReach.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace qvk {

namespace {

constexpr int32_t kMaxTaps = 1 << 24;

}  // namespace

KernelExtent KernelExtentOf(float sigma, int32_t kernelSize) {
    int32_t size = kernelSize;
    int32_t halfWidth = kernelSize / 2;
    if (kernelSize <= 0) {
        // 2^23 is past the engine's limit and still an exact int32.
        const float half = std::ceil(sigma * 2.5f);
        // The negated test also refuses NaN, which must not reach the cast. A half width of
        // exactly 2^23 passes here, but its 2^24 + 1 taps fail the size check below.
        if (!(half <= static_cast<float>(kMaxTaps / 2)))
            throw std::invalid_argument("sigma is too large: the kernel would exceed 2^24 taps");
        halfWidth = static_cast<int32_t>(half);
        size = 2 * halfWidth + 1;
    }
    if (size > kMaxTaps) throw std::invalid_argument("the kernel would exceed 2^24 taps");
    return {-halfWidth, size - 1 - halfWidth};
}

bool KernelWeightsVanish(float sigma, int32_t kernelSize) {
    // The engine's unnormalised weight, in its arithmetic; the outermost tap has the smallest.
    const KernelExtent extent = KernelExtentOf(sigma, kernelSize);
    const float x = static_cast<float>(std::max(-extent.firstOffset, extent.lastOffset));
    const float q = (-x * x) / ((sigma * 2) * sigma);
    const float e = static_cast<float>(std::exp(static_cast<double>(q)));
    // Sigma 0 with the automatic size makes q 0/0, and the negated comparison reports that NaN as
    // vanishing.
    return !(e / (sigma * 2.5066283f) > 0);
}

int32_t BandsWithinTileMemory(const KernelExtent& extent, int32_t tileWidth, int32_t tileHeight, int32_t bytesPerPixel,
                              bool masked) {
    constexpr int64_t kTileBudget = int64_t{2} << 30;
    const int64_t apron = int64_t{extent.lastOffset} - extent.firstOffset;
    const int64_t tilePixels = (tileWidth + apron) * (tileHeight + apron);
    // At least 1, so that an empty tile cannot cause a division by zero.
    const int64_t perCall = std::max<int64_t>(1, 3 * tilePixels * (bytesPerPixel + (masked ? 1 : 0)));
    return static_cast<int32_t>(std::max<int64_t>(1, std::min<int64_t>(kMaxBands, kTileBudget / perCall)));
}

}  // namespace qvk
