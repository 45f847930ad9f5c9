#include "Filters.h"

#include <cstring>

#include "ImageHost.h"
#include "Progress.h"

namespace qvk {
namespace {

int32_t Width(const QVKRect& rect) {
    return rect.right - rect.left + 1;
}
int32_t Height(const QVKRect& rect) {
    return rect.bottom - rect.top + 1;
}
bool Empty(const QVKRect& rect) {
    return rect.right < rect.left || rect.bottom < rect.top;
}
bool operator==(const QVKRect& a, const QVKRect& b) {
    return a.left == b.left && a.right == b.right && a.top == b.top && a.bottom == b.bottom;
}

QVKRect Intersection(const QVKRect& a, const QVKRect& b) {
    return {std::max(a.left, b.left), std::min(a.right, b.right), std::max(a.top, b.top), std::min(a.bottom, b.bottom)};
}

QVKRect Bounds(const Image& image) {
    return {0, image.width - 1, 0, image.height - 1};
}

// Copies `rows` of a result (covering `from`, in source coordinates) into `to`, which covers `toRect`.
void CopyRect(const HostImage& from, const QVKRect& fromRect, uint8_t* to, size_t toRowBytes, const QVKRect& toRect,
              const QVKRect& area, size_t pixelBytes) {
    for (int32_t y = area.top; y <= area.bottom; ++y) {
        std::memcpy(to + static_cast<size_t>(y - toRect.top) * toRowBytes + (area.left - toRect.left) * pixelBytes,
                    from.data + static_cast<size_t>(y - fromRect.top) * from.rowBytes +
                        (area.left - fromRect.left) * pixelBytes,
                    Width(area) * pixelBytes);
    }
}

[[noreturn]] void FailFilter(const char* filter, const std::string& hostFailure) {
    if (Interrupted()) throw InterruptedError();
    throw FilterError(std::string("the ") + filter + " failed" + (hostFailure.empty() ? "" : " (" + hostFailure + ")"));
}

}  // namespace

void TileForKernel(const BlurParameters& parameters, int32_t width, int32_t height, RunSettings& settings) {
    constexpr int64_t kDefaultTile = 256;
    const KernelExtent extent = KernelExtentOf(parameters.sigma, parameters.kernelSize);
    const int64_t wanted = std::min<int64_t>(kMaxTile, 4 * int64_t{extent.lastOffset - extent.firstOffset});
    settings.tileWidth = static_cast<int32_t>(std::max(kDefaultTile, std::min<int64_t>(wanted, width)));
    settings.tileHeight = static_cast<int32_t>(std::max(kDefaultTile, std::min<int64_t>(wanted, height)));
}

namespace {

Image BlurWithEightBitMask(const EngineLibrary& engine, const Image& input, const BlurParameters& parameters,
                           const RunSettings& settings) {
    const GaussianBlurFunction blur = engine.GaussianBlur();
    const QVKRect bounds = Bounds(input);
    QVKRect rect = bounds;
    if (parameters.region) {
        rect = Intersection(*parameters.region, bounds);
        if (Empty(rect))
            throw UsageError("--region lies outside the " + std::to_string(input.width) + " x " +
                             std::to_string(input.height) + " image");
    }
    // What the output covers: the image (or the region) itself, or with --grow everything the kernel reaches.
    QVKRect target = rect;
    if (parameters.grow) {
        const KernelExtent extent = KernelExtentOf(parameters.sigma, parameters.kernelSize);
        target = {rect.left - extent.lastOffset, rect.right - extent.firstOffset, rect.top - extent.lastOffset,
                  rect.bottom - extent.firstOffset};
    }

    // One call on all the engine's threads. The host leaves the region copies to the engine and makes the
    // working images without handles, so the engine blurs groups of tiles at once straight from the source
    // into the result, a tile a thread. Measured against one call per band of rows on as many threads
    // (4096 x 4096, 15 threads): 1.4 to 1.9 times as fast, for gray, RGB and 16-bit RGB.
    //
    // The output is a copy of the image when only a region was blurred, else an image of its own; the engine
    // writes its result straight into it.
    Image output;
    QVKRect outputRect = target;
    if (parameters.region) {
        output = input;
        outputRect = bounds;
    } else {
        output = Image(Width(target), Height(target), input.model, input.HasAlpha());
    }
    const size_t pixelBytes = BytesPerPixel(input.model);
    const size_t across = static_cast<size_t>(target.left - outputRect.left);
    const size_t down = static_cast<size_t>(target.top - outputRect.top);
    uint8_t* const resultPixels = output.pixels.data() + down * output.RowBytes() + across * pixelBytes;
    uint8_t* const resultMask =
        output.HasAlpha() ? output.alpha.data() + down * static_cast<size_t>(output.width) + across : nullptr;

    ImageStore store;
    const QVKImageHandle source = AddSource(store, input);
    ProgressBar bar("qvk blur", {1}, settings.showProgress);
    ImageHost host(store, &bar, 0, settings.tileWidth, settings.tileHeight);
    host.interruptAtFirstReport = settings.interruptAtFirstReport;
    host.workingImagesWithoutHandles = true;
    host.PlaceResult({input.model, Width(target), Height(target),
                      PixelRows{resultPixels, static_cast<int64_t>(output.RowBytes())},
                      PixelRows{resultMask, output.width}});
    QVKImageHandle resultHandle = nullptr;
    QVKRect resultRect = target;
    const bool succeeded = blur(&host, source, rect, resultHandle, resultRect, parameters.sigma, parameters.kernelSize,
                                parameters.noEdgeRenormalise);
    const HostImage* result = store.Find(resultHandle);
    const bool complete =
        succeeded && result != nullptr && resultRect == target && (!input.HasAlpha() || result->mask != nullptr);
    bar.Finish(complete);
    if (!complete) FailFilter("blur", host.Failure());

    // A result the engine made elsewhere (a host that did not place it) is copied in.
    if (result->data != resultPixels)
        CopyRect(*result, target, output.pixels.data(), output.RowBytes(), outputRect, target, pixelBytes);
    if (output.HasAlpha() && result->mask->data != resultMask)
        CopyRect(*result->mask, target, output.alpha.data(), output.width, outputRect, target, 1);
    return output;
}

}  // namespace

// A 16-bit alpha is blurred on its own as a 16-bit gray image with the same kernel, beside the 8-bit mask
// that weights the colour, so it keeps its 16 bits. Where that mask rounds to 0 but the 16-bit alpha does
// not, the engine leaves the colour 0; there the colour of the unweighted blur is taken, so a visible pixel
// never turns black.
Image RunBlur(const EngineLibrary& engine, const Image& input, const BlurParameters& parameters,
              const RunSettings& settings) {
    Image output = BlurWithEightBitMask(engine, input, parameters, settings);
    if (input.alpha16.empty()) return output;
    Image alpha(input.width, input.height, kGray16, false);
    std::memcpy(alpha.pixels.data(), input.alpha16.data(), alpha.pixels.size());
    const Image blurredAlpha = BlurWithEightBitMask(engine, alpha, parameters, settings);
    output.alpha16.resize(output.alpha.size());
    std::memcpy(output.alpha16.data(), blurredAlpha.pixels.data(), blurredAlpha.pixels.size());
    std::vector<size_t> colourless;
    for (size_t i = 0; i < output.alpha.size(); ++i) {
        if (output.alpha[i] == 0 && output.alpha16[i] != 0) colourless.push_back(i);
        output.alpha[i] = MaskOf16BitAlpha(output.alpha16[i]);
    }
    if (colourless.empty()) return output;
    Image colour = input;
    colour.alpha.clear();
    colour.alpha16.clear();
    const Image plain = BlurWithEightBitMask(engine, colour, parameters, settings);
    const size_t pixelBytes = BytesPerPixel(input.model);
    for (size_t i : colourless)
        std::memcpy(output.pixels.data() + i * pixelBytes, plain.pixels.data() + i * pixelBytes, pixelBytes);
    return output;
}

Image RunSpot(const EngineLibrary& engine, const Image& input, const SpotParameters& parameters,
              const RunSettings& settings) {
    const SpotFilterFunction spot = engine.SpotFilter();
    ImageStore store;
    const QVKImageHandle source = AddSource(store, input);
    ProgressBar bar("qvk spot", {1}, settings.showProgress);
    ImageHost host(store, &bar, 0, settings.tileWidth, settings.tileHeight);
    host.interruptAtFirstReport = settings.interruptAtFirstReport;
    QVKImageHandle resultHandle = nullptr;
    const bool succeeded =
        spot(&host, source, resultHandle, parameters.centreX, parameters.centreY, parameters.spotSize,
             parameters.sharpness, parameters.applyDarkening, parameters.darkening);
    const HostImage* result = store.Find(resultHandle);
    const bool usable = succeeded && result != nullptr && result->width == input.width &&
                        result->height == input.height && result->model == input.model;
    bar.Finish(usable);
    if (!usable) FailFilter("spot filter", host.Failure());

    // The spot filter works on colour only; the alpha passes through unchanged.
    Image output = Image(input.width, input.height, input.model, false);
    output.alpha = input.alpha;
    output.alpha16 = input.alpha16;
    CopyRect(*result, Bounds(input), output.pixels.data(), output.RowBytes(), Bounds(input), Bounds(input),
             BytesPerPixel(input.model));
    return output;
}

}  // namespace qvk
