#include "EngineBridge.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "BufferHost.h"
#include "EngineLoader.h"

namespace qvk::gegl {
namespace {

struct Failure {
    std::string why;
};

size_t SampleCount(const QvkGeglPixels& pixels) {
    return static_cast<size_t>(pixels.width) * static_cast<size_t>(pixels.height);
}
size_t ColourBytes(const QvkGeglPixels& pixels) {
    return static_cast<size_t>(pixels.colour_channels) * pixels.sample_bytes;
}
size_t PixelBytes(const QvkGeglPixels& pixels) {
    return ColourBytes(pixels) + (pixels.has_alpha ? pixels.sample_bytes : 0);
}

void CheckLayout(const QvkGeglPixels& pixels) {
    const bool channelsKnown = pixels.colour_channels == 1 || pixels.colour_channels == 3;
    const bool samplesKnown = pixels.sample_bytes == 1 || pixels.sample_bytes == 2;
    if (!channelsKnown || !samplesKnown || pixels.width < 1 || pixels.height < 1 || pixels.pixels == nullptr) {
        throw Failure{"pixels the engine does not take"};
    }
}

bool SameLayout(const QvkGeglPixels& a, const QvkGeglPixels& b) {
    return a.colour_channels == b.colour_channels && a.sample_bytes == b.sample_bytes &&
           (a.has_alpha != 0) == (b.has_alpha != 0);
}

// A 16-bit alpha to the engine's 8-bit mask and back, rounded to nearest as the command-line tool does, so
// both hosts give the same bytes; 8 -> 16 -> 8 is the identity.
uint8_t MaskOf(uint16_t alpha) {
    return static_cast<uint8_t>((alpha * 255u + 32767u) / 65535u);
}
uint16_t AlphaOf(uint8_t mask) {
    return static_cast<uint16_t>(mask * 257u);
}

// The colour samples of interleaved pixels, without the alpha.
std::vector<uint8_t> ColourOf(const QvkGeglPixels& pixels) {
    const size_t colourBytes = ColourBytes(pixels);
    const size_t pixelBytes = PixelBytes(pixels);
    std::vector<uint8_t> colour(SampleCount(pixels) * colourBytes);
    for (size_t i = 0; i < SampleCount(pixels); ++i)
        std::memcpy(colour.data() + i * colourBytes, pixels.pixels + i * pixelBytes, colourBytes);
    return colour;
}

std::vector<uint8_t> MaskPlaneOf(const QvkGeglPixels& pixels) {
    const size_t colourBytes = ColourBytes(pixels);
    const size_t pixelBytes = PixelBytes(pixels);
    std::vector<uint8_t> mask(SampleCount(pixels));
    for (size_t i = 0; i < SampleCount(pixels); ++i) {
        const uint8_t* alpha = pixels.pixels + i * pixelBytes + colourBytes;
        if (pixels.sample_bytes == 1) {
            mask[i] = *alpha;
        } else {
            uint16_t value;
            std::memcpy(&value, alpha, 2);
            mask[i] = MaskOf(value);
        }
    }
    return mask;
}

// Interleaves a result plane (and its mask, for a result with alpha) into `result`.
void WriteColour(const Plane& colour, QvkGeglPixels& result) {
    const size_t colourBytes = ColourBytes(result);
    const size_t pixelBytes = PixelBytes(result);
    for (int32_t y = 0; y < result.height; ++y) {
        const uint8_t* in = colour.data + static_cast<size_t>(y) * colour.rowBytes;
        uint8_t* out = result.pixels + static_cast<size_t>(y) * result.width * pixelBytes;
        for (int32_t x = 0; x < result.width; ++x)
            std::memcpy(out + x * pixelBytes, in + x * colourBytes, colourBytes);
    }
}

void WriteMask(const Plane& mask, QvkGeglPixels& result) {
    const size_t colourBytes = ColourBytes(result);
    const size_t pixelBytes = PixelBytes(result);
    for (int32_t y = 0; y < result.height; ++y) {
        const uint8_t* in = mask.data + static_cast<size_t>(y) * mask.rowBytes;
        uint8_t* out = result.pixels + static_cast<size_t>(y) * result.width * pixelBytes + colourBytes;
        for (int32_t x = 0; x < result.width; ++x) {
            if (result.sample_bytes == 1) {
                out[x * pixelBytes] = in[x];
            } else {
                const uint16_t value = AlphaOf(in[x]);
                std::memcpy(out + x * pixelBytes, &value, 2);
            }
        }
    }
}

void CopyAlpha(const QvkGeglPixels& source, QvkGeglPixels& result) {
    const size_t colourBytes = ColourBytes(result);
    const size_t pixelBytes = PixelBytes(result);
    for (size_t i = 0; i < SampleCount(result); ++i) {
        std::memcpy(result.pixels + i * pixelBytes + colourBytes, source.pixels + i * pixelBytes + colourBytes,
                    result.sample_bytes);
    }
}

bool operator==(const QVKRect& a, const QVKRect& b) {
    return a.left == b.left && a.right == b.right && a.top == b.top && a.bottom == b.bottom;
}

const Engine& RequireEngine() {
    const Engine& engine = LoadedEngine();
    if (engine.blur == nullptr || engine.spot == nullptr) throw Failure{engine.error};
    return engine;
}

void Blur(const QvkGeglPixels& source, QvkGeglPixels& result, int32_t resultX, int32_t resultY, float sigma,
          int32_t kernelSize, bool edgeRenormalise, QvkGeglProgress progress, void* progressData) {
    CheckLayout(source);
    CheckLayout(result);
    if (!SameLayout(source, result)) throw Failure{"the result's pixels differ from the source's"};
    const Engine& engine = RequireEngine();

    // The engine never writes its source, so pixels without alpha are lent as they are.
    std::vector<uint8_t> colour, mask;
    uint8_t* colourData = source.pixels;
    if (source.has_alpha) {
        colour = ColourOf(source);
        mask = MaskPlaneOf(source);
        colourData = colour.data();
    }
    BufferHost host(progress, progressData);
    Plane* sourcePlane = host.AddSource(ModelOf(source.colour_channels, source.sample_bytes), source.width,
                                        source.height, colourData, source.has_alpha ? mask.data() : nullptr);
    const QVKRect rect{0, source.width - 1, 0, source.height - 1};
    const QVKRect wanted{resultX, resultX + result.width - 1, resultY, resultY + result.height - 1};
    QVKRect resultRect = wanted;
    QVKImageHandle resultHandle = nullptr;
    const bool blurred =
        engine.blur(&host, sourcePlane, rect, resultHandle, resultRect, sigma, kernelSize, !edgeRenormalise);
    const Plane* resultPlane = host.Find(resultHandle);
    if (!blurred || resultPlane == nullptr || !(resultRect == wanted) || resultPlane->width != result.width ||
        resultPlane->height != result.height || (result.has_alpha && resultPlane->mask == nullptr)) {
        throw Failure{"the engine could not blur a " + std::to_string(result.width) + " x " +
                      std::to_string(result.height) + " region (std-dev " + std::to_string(sigma) + ", kernel-size " +
                      std::to_string(kernelSize) +
                      "; a std-dev this small for the kernel's size makes its outer weights vanish)"};
    }
    WriteColour(*resultPlane, result);
    if (result.has_alpha) WriteMask(*resultPlane->mask, result);
}

void Spot(const QvkGeglPixels& source, QvkGeglPixels& result, int32_t centreX, int32_t centreY, double spotSize,
          double sharpness, bool applyDarkening, double darkening, QvkGeglProgress progress, void* progressData) {
    CheckLayout(source);
    CheckLayout(result);
    if (!SameLayout(source, result) || source.width != result.width || source.height != result.height) {
        throw Failure{"the result's pixels differ from the source's"};
    }
    const Engine& engine = RequireEngine();

    std::vector<uint8_t> colour;
    uint8_t* colourData = source.pixels;
    if (source.has_alpha) {
        colour = ColourOf(source);
        colourData = colour.data();
    }
    BufferHost host(progress, progressData);
    Plane* sourcePlane = host.AddSource(ModelOf(source.colour_channels, source.sample_bytes), source.width,
                                        source.height, colourData, nullptr);
    QVKImageHandle resultHandle = nullptr;
    const bool filtered =
        engine.spot(&host, sourcePlane, resultHandle, centreX, centreY, spotSize, sharpness, applyDarkening, darkening);
    const Plane* resultPlane = host.Find(resultHandle);
    if (!filtered || resultPlane == nullptr || resultPlane->width != result.width ||
        resultPlane->height != result.height) {
        throw Failure{"the engine could not spot-filter the " + std::to_string(result.width) + " x " +
                      std::to_string(result.height) + " image"};
    }
    WriteColour(*resultPlane, result);
    // The spot filter works on colour only: the alpha passes through, all 16 bits of it.
    if (result.has_alpha) CopyAlpha(source, result);
}

int Report(const std::string& why, char* error, size_t errorSize) {
    if (error != nullptr && errorSize > 0) std::snprintf(error, errorSize, "%s", why.c_str());
    return 0;
}

// Runs one bridge call: every failure becomes 0 and a message; nothing is thrown into GEGL's C frames.
template <typename Call>
int Guarded(Call call, char* error, size_t errorSize) noexcept {
    try {
        call();
        return 1;
    } catch (const Failure& failure) {
        return Report(failure.why, error, errorSize);
    } catch (const std::bad_alloc&) {
        return Report("not enough memory", error, errorSize);
    } catch (...) {
        return Report("an unexpected error", error, errorSize);
    }
}

}  // namespace
}  // namespace qvk::gegl

using namespace qvk::gegl;

extern "C" void qvk_gegl_kernel_extent(float sigma, int32_t kernel_size, int32_t* first, int32_t* last) {
    // The engine's rule: the automatic size has half width ceil(2.5 sigma) in single precision, a given size
    // kernel_size / 2; the first tap lies at minus the half width. Clamped so that absurd sigmas stay in range.
    int64_t size = kernel_size;
    int64_t halfWidth = kernel_size / 2;
    if (kernel_size <= 0) {
        const float half = std::ceil(sigma * 2.5f);
        halfWidth = half > 0 && half < (1 << 24) ? static_cast<int64_t>(half) : 0;
        size = 2 * halfWidth + 1;
    }
    *first = static_cast<int32_t>(-halfWidth);
    *last = static_cast<int32_t>(size - 1 - halfWidth);
}

extern "C" int qvk_gegl_blur(const QvkGeglPixels* source, QvkGeglPixels* result, int32_t result_x, int32_t result_y,
                             float sigma, int32_t kernel_size, int edge_renormalise, QvkGeglProgress progress,
                             void* progress_data, char* error, size_t error_size) {
    return Guarded(
        [&] {
            if (source == nullptr || result == nullptr) throw Failure{"no pixels"};
            Blur(*source, *result, result_x, result_y, sigma, kernel_size, edge_renormalise != 0, progress,
                 progress_data);
        },
        error, error_size);
}

extern "C" int qvk_gegl_spot(const QvkGeglPixels* source, QvkGeglPixels* result, int32_t centre_x, int32_t centre_y,
                             double spot_size, double sharpness, int apply_darkening, double darkening,
                             QvkGeglProgress progress, void* progress_data, char* error, size_t error_size) {
    return Guarded(
        [&] {
            if (source == nullptr || result == nullptr) throw Failure{"no pixels"};
            Spot(*source, *result, centre_x, centre_y, spot_size, sharpness, apply_darkening != 0, darkening, progress,
                 progress_data);
        },
        error, error_size);
}
