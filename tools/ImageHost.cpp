#include "ImageHost.h"

#include <csignal>
#include <new>

namespace qvk {

HostImage* ImageStore::Insert(std::unique_ptr<HostImage> image) {
    HostImage* raw = image.get();
    std::lock_guard<std::mutex> lock(mutex_);
    images_.emplace(raw, std::move(image));
    return raw;
}

QVKImageHandle ImageStore::AddSource(const Image& image) {
    auto source = std::make_unique<HostImage>();
    source->model = image.model;
    source->width = image.width;
    source->height = image.height;
    source->rowBytes = static_cast<int32_t>(image.RowBytes());
    // The engine never writes its source or the source's mask; the interface has no const pixel pointer.
    source->data = const_cast<uint8_t*>(image.pixels.data());
    if (image.HasAlpha()) {
        auto mask = std::make_unique<HostImage>();
        mask->model = kMask;
        mask->width = image.width;
        mask->height = image.height;
        mask->rowBytes = image.width;
        mask->data = const_cast<uint8_t*>(image.alpha.data());
        source->mask = Insert(std::move(mask));
    }
    return Insert(std::move(source));
}

QVKImageHandle ImageStore::Create(int32_t model, int32_t width, int32_t height) {
    if (Channels(model) == 0 || width < 1 || height < 1) return nullptr;
    // The engine's largest images are the result (the source grown by the kernel) and its tiles, all well
    // inside this bound; anything larger is refused rather than attempted.
    const int64_t rowBytes = int64_t{width} * BytesPerPixel(model);
    if (rowBytes > INT32_MAX || int64_t{height} * width > 4 * kMaxPixelsInMemory) return nullptr;
    try {
        auto image = std::make_unique<HostImage>();
        image->model = model;
        image->width = width;
        image->height = height;
        image->rowBytes = static_cast<int32_t>(rowBytes);
        image->storage = ZeroedPages(static_cast<size_t>(rowBytes) * static_cast<size_t>(height));
        image->data = image->storage.data();
        return Insert(std::move(image));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void ImageStore::Release(QVKImageHandle handle) {
    std::unique_ptr<HostImage> released;
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = images_.find(static_cast<const HostImage*>(handle));
    if (found == images_.end()) return;
    released = std::move(found->second);
    images_.erase(found);
    // A mask the engine attached belongs to its image from then on and goes with it; a source's mask is
    // released with the store.
    if (released->ownsMask) images_.erase(released->mask);
}

HostImage* ImageStore::Find(QVKImageHandle handle) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = images_.find(static_cast<const HostImage*>(handle));
    return found == images_.end() ? nullptr : found->second.get();
}

ImageHost::ImageHost(ImageStore& store, ProgressBar* progress, size_t slot, int32_t tileWidth_, int32_t tileHeight_)
    : store_(store), progress_(progress), slot_(slot) {
    tileWidth = tileWidth_;
    tileHeight = tileHeight_;
}

int32_t ImageHost::Refuse(int32_t answer, std::string why) {
    if (failure_.empty()) failure_ = std::move(why);
    return answer;
}

int32_t ImageHost::GetImageInfo(QVKImageHandle image, int32_t& modelIndex, int32_t& width, int32_t& height,
                                uint8_t*& data, int32_t& rowBytes) {
    const HostImage* found = store_.Find(image);
    if (found == nullptr) return Refuse(kAnswerBadRequest, "the engine asked about an unknown image");
    modelIndex = found->model;
    width = found->width;
    height = found->height;
    data = found->data;
    rowBytes = found->rowBytes;
    return 0;
}

int32_t ImageHost::CreateImage(QVKImageHandle& image, int32_t modelIndex, int32_t width, int32_t height,
                               bool /*temporary*/, uint8_t*& data, int32_t& rowBytes) {
    image = store_.Create(modelIndex, width, height);
    if (image == nullptr) {
        return Refuse(kAnswerNoMemory, "not enough memory for a " + std::to_string(width) + " x " +
                                           std::to_string(height) + " working image");
    }
    const HostImage* created = store_.Find(image);
    data = created->data;
    rowBytes = created->rowBytes;
    return 0;
}

int32_t ImageHost::ReleaseImage(QVKImageHandle image) {
    store_.Release(image);
    return 0;
}

int32_t ImageHost::GetImageMask(QVKImageHandle image, QVKImageHandle& maskHandle, QVKRect& maskBounds, bool& ownsMask) {
    const HostImage* found = store_.Find(image);
    if (found == nullptr) return Refuse(kAnswerBadRequest, "the engine asked for the mask of an unknown image");
    maskHandle = found->mask;
    maskBounds = QVKRect{0, found->width - 1, 0, found->height - 1};
    ownsMask = false;
    return 0;
}

int32_t ImageHost::AttachImageMask(QVKImageHandle image, QVKImageHandle mask, const QVKRect& /*maskBounds*/,
                                   bool& releaseMask) {
    HostImage* target = store_.Find(image);
    HostImage* attached = store_.Find(mask);
    if (target == nullptr || attached == nullptr || attached->model != kMask || target->mask != nullptr) {
        return Refuse(kAnswerBadRequest, "the engine attached a mask the tool cannot take");
    }
    target->mask = attached;
    target->ownsMask = true;
    releaseMask = false;  // the mask now goes with its image
    return 0;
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
