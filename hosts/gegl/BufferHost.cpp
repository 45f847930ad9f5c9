/*
 * Serves an engine call's images from the host's own ImageStore and passes the engine's progress
 * on to a callback as a fraction.
 */
#include "BufferHost.h"

namespace qvk::gegl {

namespace {

// A GEGL buffer that the bridge hands over is far smaller than this; anything larger is refused rather than
// attempted.
constexpr int64_t kMaxCreatedBytes = int64_t{1} << 40;

}  // namespace

// Any channel count but 1 gives an RGB model and any sample size but 2 an 8-bit one, so the layout
// must be checked beforehand.
int32_t ModelOf(int32_t colourChannels, int32_t sampleBytes) {
    if (colourChannels == 1) return sampleBytes == 2 ? kGray16 : kGray8;
    return sampleBytes == 2 ? kRgb16 : kRgb8;
}

BufferHost::BufferHost(QvkGeglProgress progress, void* progressData)
    : StoreServices(images), progress_(progress), progressData_(progressData) {}

HostImage* BufferHost::AddSource(int32_t model, int32_t width, int32_t height, uint8_t* pixels, uint8_t* mask) {
    // Mask rows are width bytes apart, one byte per pixel.
    const PixelRows maskRows = mask != nullptr ? PixelRows{mask, width} : PixelRows{};
    return static_cast<HostImage*>(
        images.AddSource(model, width, height, PixelRows{pixels, int64_t{width} * HostBytesPerPixel(model)}, maskRows));
}

int32_t BufferHost::CreateImage(QVKImageHandle& image, int32_t modelIndex, int32_t width, int32_t height,
                                bool temporary, uint8_t*& data, int32_t& rowBytes) {
    const int32_t answer = CreateInStore(image, modelIndex, width, height, kMaxCreatedBytes, data, rowBytes);
    // A refusal passes through unchanged; a temporary image that was created answers 1 instead of
    // 0, its data and rowBytes still set.
    return answer != 0 || !temporary ? answer : WithoutHandle(image);
}

int32_t BufferHost::BeginProgress(bool& active, int32_t& fullScale) {
    active = progress_ != nullptr;
    fullScale = kProgressFullScale;
    return 0;
}

int32_t BufferHost::UpdateProgress(int32_t position) {
    // For example, position 16384 of 65536 is forwarded as 0.25.
    if (progress_ != nullptr) progress_(progressData_, static_cast<double>(position) / kProgressFullScale);
    return 0;
}

}  // namespace qvk::gegl
