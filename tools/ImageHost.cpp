#include "ImageHost.h"

#include <csignal>

namespace qvk {

QVKImageHandle AddSource(ImageStore& store, const Image& image) {
    // The engine never writes its source or the source's mask; the interface has no const pixel pointer.
    const PixelRows pixels{const_cast<uint8_t*>(image.pixels.data()), static_cast<int64_t>(image.RowBytes())};
    const PixelRows mask =
        image.HasAlpha() ? PixelRows{const_cast<uint8_t*>(image.alpha.data()), image.width} : PixelRows{};
    return store.AddSource(image.model, image.width, image.height, pixels, mask);
}

int64_t MaxCreatedBytes(int32_t model) {
    return 4 * kMaxPixelsInMemory * BytesPerPixel(model);
}

ImageHost::ImageHost(ImageStore& store, ProgressBar* progress, size_t slot, int32_t tileWidth_, int32_t tileHeight_)
    : StoreServices(store), progress_(progress), slot_(slot) {
    tileWidth = tileWidth_;
    tileHeight = tileHeight_;
}

int32_t ImageHost::CreateImage(QVKImageHandle& image, int32_t modelIndex, int32_t width, int32_t height, bool temporary,
                               uint8_t*& data, int32_t& rowBytes) {
    const int32_t answer = CreateInStore(image, modelIndex, width, height, MaxCreatedBytes(modelIndex), data, rowBytes,
                                         placement_.Take(modelIndex, width, height, temporary));
    return answer != 0 || !temporary || !workingImagesWithoutHandles ? answer : WithoutHandle(image);
}

// Progress is always on, also when no bar is drawn: the reports are where an interrupt is answered.
int32_t ImageHost::BeginProgress(bool& active, int32_t& fullScale) {
    active = true;
    fullScale = kProgressFullScale;
    return 0;
}

int32_t ImageHost::UpdateProgress(int32_t position) {
    if (interruptAtFirstReport && !reported_) std::raise(SIGINT);
    reported_ = true;
    if (Interrupted()) return Refuse(kAnswerInterrupted, "interrupted");
    if (progress_ != nullptr) progress_->Update(slot_, position, kProgressFullScale);
    return 0;
}

}  // namespace qvk
