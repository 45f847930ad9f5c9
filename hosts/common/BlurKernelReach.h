// What a host works out of the engine's blur kernel before it calls the engine: where its first and last
// taps lie, whether the engine would refuse it for weights that vanish, and how many calls at once the
// memory of their tile images allows when the host splits a blur into bands.
#ifndef QVK_HOSTS_BLUR_KERNEL_REACH_H
#define QVK_HOSTS_BLUR_KERNEL_REACH_H

#include <cstdint>

namespace qvk {

// The kernel's first and last tap offsets, as the engine builds the kernel from sigma and size.
struct KernelExtent {
    int32_t firstOffset;
    int32_t lastOffset;
};

// The engine's rule: half width ceil(2.5 sigma) in single precision for the automatic size (kernelSize 0 or
// less), else kernelSize / 2, the first tap at minus the half width. Throws std::invalid_argument for a kernel
// the engine refuses by its size (more than 2^24 taps).
KernelExtent KernelExtentOf(float sigma, int32_t kernelSize);

// True when the engine would refuse the kernel because its outer weight rounds to zero in single precision.
bool KernelWeightsVanish(float sigma, int32_t kernelSize);

// Each engine call holds three tile images of (tile + kernel - 1) pixels a side, three more for a mask. With a
// large kernel and many bands they would add up to more than the image: this many calls at once (1 to
// kMaxBands) keep all their tiles within a fixed budget.
constexpr int32_t kMaxBands = 256;
int32_t BandsWithinTileMemory(const KernelExtent& extent, int32_t tileWidth, int32_t tileHeight, int32_t bytesPerPixel,
                              bool masked);

}  // namespace qvk

#endif
