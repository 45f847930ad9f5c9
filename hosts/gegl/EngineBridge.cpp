#include "EngineBridge.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "BlurKernelReach.h"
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

// The engine's 8-bit mask for a 16-bit alpha, as the command-line tool makes it: rounded to nearest, but never
// 0 where the alpha is not, so no colour the alpha shows is taken for transparent.
uint8_t MaskOf(uint16_t alpha) {
    return alpha == 0 ? 0 : std::max<uint8_t>(1, static_cast<uint8_t>((alpha * 255u + 32767u) / 65535u));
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

// The 16-bit alpha samples of interleaved pixels, as a gray image of their own.
std::vector<uint8_t> AlphaPlaneOf(const QvkGeglPixels& pixels) {
    const size_t colourBytes = ColourBytes(pixels);
    const size_t pixelBytes = PixelBytes(pixels);
    std::vector<uint8_t> alpha(SampleCount(pixels) * 2);
    for (size_t i = 0; i < SampleCount(pixels); ++i)
        std::memcpy(alpha.data() + i * 2, pixels.pixels + i * pixelBytes + colourBytes, 2);
    return alpha;
}

// Interleaves the colour samples of a result plane into `result`.
void WriteColour(const HostImage& colour, QvkGeglPixels& result) {
    const size_t colourBytes = ColourBytes(result);
    const size_t pixelBytes = PixelBytes(result);
    for (int32_t y = 0; y < result.height; ++y) {
        const uint8_t* in = colour.data + static_cast<size_t>(y) * colour.rowBytes;
        uint8_t* out = result.pixels + static_cast<size_t>(y) * result.width * pixelBytes;
        for (int32_t x = 0; x < result.width; ++x)
            std::memcpy(out + x * pixelBytes, in + x * colourBytes, colourBytes);
    }
}

// Writes a result's alpha from a plane of its samples: the 8-bit mask or the blurred 16-bit alpha.
void WriteAlpha(const HostImage& alpha, QvkGeglPixels& result) {
    const size_t colourBytes = ColourBytes(result);
    const size_t pixelBytes = PixelBytes(result);
    const size_t sampleBytes = static_cast<size_t>(result.sample_bytes);
    for (int32_t y = 0; y < result.height; ++y) {
        const uint8_t* in = alpha.data + static_cast<size_t>(y) * alpha.rowBytes;
        uint8_t* out = result.pixels + static_cast<size_t>(y) * result.width * pixelBytes + colourBytes;
        for (int32_t x = 0; x < result.width; ++x)
            std::memcpy(out + x * pixelBytes, in + x * sampleBytes, sampleBytes);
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

// Progress of one of the engine calls that make up a region, as its share of the region's.
struct ProgressShare {
    QvkGeglProgress progress;
    void* data;
    double start;
    double size;

    static void Forward(void* share, double fraction) {
        const auto* self = static_cast<const ProgressShare*>(share);
        self->progress(self->data, self->start + self->size * fraction);
    }
};

// What every engine call of a region's blur shares: the kernel, the source's rectangle and the result's.
struct BlurRequest {
    const Engine& engine;
    QVKRect source;
    QVKRect wanted;
    float sigma;
    int32_t kernelSize;
    bool edgeRenormalise;
};

// One engine call on a plane of the source (weighted by `mask` when it is not null) through `host`, which
// keeps the result; throws unless the engine gives the wanted rectangle, with a mask when it was given one.
const HostImage& BlurPlane(const BlurRequest& request, BufferHost& host, int32_t model, uint8_t* data, uint8_t* mask) {
    const int32_t width = request.source.right + 1;
    const int32_t height = request.source.bottom + 1;
    const int32_t resultWidth = request.wanted.right - request.wanted.left + 1;
    const int32_t resultHeight = request.wanted.bottom - request.wanted.top + 1;
    HostImage* sourcePlane = host.AddSource(model, width, height, data, mask);
    QVKRect resultRect = request.wanted;
    QVKImageHandle resultHandle = nullptr;
    const bool blurred = request.engine.blur(&host, sourcePlane, request.source, resultHandle, resultRect,
                                             request.sigma, request.kernelSize, !request.edgeRenormalise);
    const HostImage* resultPlane = host.Find(resultHandle);
    if (!blurred || resultPlane == nullptr || !(resultRect == request.wanted) || resultPlane->width != resultWidth ||
        resultPlane->height != resultHeight || (mask != nullptr && resultPlane->mask == nullptr)) {
        // The engine answers only true or false; the one cause the bridge can tell apart is the kernel's.
        const bool vanish = qvk::KernelWeightsVanish(request.sigma, request.kernelSize);
        throw Failure{"the engine could not blur a " + std::to_string(resultWidth) + " x " +
                      std::to_string(resultHeight) + " region (std-dev " + std::to_string(request.sigma) +
                      ", kernel-size " + std::to_string(request.kernelSize) +
                      (vanish ? "; a std-dev this small for the kernel's size makes its outer weights vanish)"
                              : "; out of memory, or the filter library failed)")};
    }
    return *resultPlane;
}

// A 16-bit alpha keeps its 16 bits: the colour is blurred weighted by the 8-bit mask made of it, and the alpha
// itself is blurred as a gray image of its own with the same kernel. Where the blurred mask is 0 but the
// blurred alpha is not, the weighted colour is 0; there the colour of an unweighted blur is taken, so a
// visible pixel never turns black. This is the command-line tool's rule, so both give the same bytes.
void BlurWithSixteenBitAlpha(const BlurRequest& request, const QvkGeglPixels& source, QvkGeglPixels& result,
                             QvkGeglProgress progress, void* progressData) {
    const int32_t model = ModelOf(source.colour_channels, source.sample_bytes);
    std::vector<uint8_t> colour = ColourOf(source);
    std::vector<uint8_t> mask = MaskPlaneOf(source);
    std::vector<uint8_t> alpha = AlphaPlaneOf(source);
    ProgressShare shares[3];
    for (int i = 0; i < 3; ++i)
        shares[i] = {progress, progressData, i / 3.0, 1 / 3.0};
    const QvkGeglProgress forward = progress != nullptr ? ProgressShare::Forward : nullptr;

    BufferHost weightedHost(forward, &shares[0]);
    const HostImage& weighted = BlurPlane(request, weightedHost, model, colour.data(), mask.data());
    BufferHost alphaHost(forward, &shares[1]);
    const HostImage& blurredAlpha = BlurPlane(request, alphaHost, kGray16, alpha.data(), nullptr);

    std::vector<std::pair<int32_t, int32_t>> colourless;
    for (int32_t y = 0; y < result.height; ++y) {
        const uint8_t* maskRow = weighted.mask->data + static_cast<size_t>(y) * weighted.mask->rowBytes;
        const uint8_t* alphaRow = blurredAlpha.data + static_cast<size_t>(y) * blurredAlpha.rowBytes;
        for (int32_t x = 0; x < result.width; ++x) {
            uint16_t value;
            std::memcpy(&value, alphaRow + 2 * x, 2);
            if (maskRow[x] == 0 && value != 0) colourless.push_back({x, y});
        }
    }
    BufferHost plainHost(forward, &shares[2]);
    const HostImage* plain =
        colourless.empty() ? nullptr : &BlurPlane(request, plainHost, model, colour.data(), nullptr);

    // Every call has succeeded: only now is the result written.
    WriteColour(weighted, result);
    const size_t colourBytes = ColourBytes(result);
    const size_t pixelBytes = PixelBytes(result);
    for (const auto& [x, y] : colourless) {
        std::memcpy(result.pixels + (static_cast<size_t>(y) * result.width + x) * pixelBytes,
                    plain->data + static_cast<size_t>(y) * plain->rowBytes + x * colourBytes, colourBytes);
    }
    WriteAlpha(blurredAlpha, result);
    if (progress != nullptr) progress(progressData, 1.0);
}

void Blur(const QvkGeglPixels& source, QvkGeglPixels& result, int32_t resultX, int32_t resultY, float sigma,
          int32_t kernelSize, bool edgeRenormalise, QvkGeglProgress progress, void* progressData) {
    CheckLayout(source);
    CheckLayout(result);
    if (!SameLayout(source, result)) throw Failure{"the result's pixels differ from the source's"};
    const BlurRequest request{RequireEngine(),
                              {0, source.width - 1, 0, source.height - 1},
                              {resultX, resultX + result.width - 1, resultY, resultY + result.height - 1},
                              sigma,
                              kernelSize,
                              edgeRenormalise};
    if (source.has_alpha && source.sample_bytes == 2) {
        BlurWithSixteenBitAlpha(request, source, result, progress, progressData);
        return;
    }

    // The engine never writes its source, so pixels without alpha are lent as they are.
    const int32_t model = ModelOf(source.colour_channels, source.sample_bytes);
    std::vector<uint8_t> colour, mask;
    uint8_t* colourData = source.pixels;
    if (source.has_alpha) {
        colour = ColourOf(source);
        mask = MaskPlaneOf(source);
        colourData = colour.data();
    }
    BufferHost host(progress, progressData);
    const HostImage& blurred = BlurPlane(request, host, model, colourData, source.has_alpha ? mask.data() : nullptr);
    WriteColour(blurred, result);
    if (result.has_alpha) WriteAlpha(*blurred.mask, result);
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
    HostImage* sourcePlane = host.AddSource(ModelOf(source.colour_channels, source.sample_bytes), source.width,
                                            source.height, colourData, nullptr);
    QVKImageHandle resultHandle = nullptr;
    const bool filtered =
        engine.spot(&host, sourcePlane, resultHandle, centreX, centreY, spotSize, sharpness, applyDarkening, darkening);
    const HostImage* resultPlane = host.Find(resultHandle);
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

extern "C" int32_t qvk_gegl_kernel_size(float sigma, int32_t kernel_size) {
    return kernel_size <= 0 && qvk::KernelWeightsVanish(sigma, kernel_size) ? 1 : kernel_size;
}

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
