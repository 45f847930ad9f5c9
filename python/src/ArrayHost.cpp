#include "ArrayHost.h"

#include <new>

namespace qvkpy {
namespace {

std::atomic<int64_t> liveImages{0};

// The engine's largest images are a band's result and its tiles; anything far beyond the largest array
// NumPy could give us is refused rather than attempted.
constexpr int64_t kMaxCreatedBytes = int64_t{1} << 40;

}  // namespace

int32_t BytesPerPixel(int32_t model) {
    static constexpr int32_t kBytes[] = {0, 1, 1, 3, 3, 4, 2, 6, 8};
    return model >= 1 && model <= 8 ? kBytes[model] : 0;
}

HostImage::HostImage() {
    liveImages.fetch_add(1, std::memory_order_relaxed);
}

HostImage::~HostImage() {
    liveImages.fetch_sub(1, std::memory_order_relaxed);
}

int64_t LiveImages() {
    return liveImages.load(std::memory_order_relaxed);
}

HostImage* ImageStore::Insert(std::unique_ptr<HostImage> image) {
    HostImage* raw = image.get();
    std::lock_guard<std::mutex> lock(mutex_);
    images_.emplace(raw, std::move(image));
    return raw;
}

namespace {

// An image over rows the host does not own.
std::unique_ptr<HostImage> ImageOver(int32_t model, int32_t width, int32_t height, PixelRows rows) {
    auto image = std::make_unique<HostImage>();
    image->model = model;
    image->width = width;
    image->height = height;
    image->rowBytes = static_cast<int32_t>(rows.rowBytes);
    image->data = rows.data;
    return image;
}

}  // namespace

QVKImageHandle ImageStore::AddSource(int32_t model, int32_t width, int32_t height, PixelRows pixels, PixelRows mask) {
    auto source = ImageOver(model, width, height, pixels);
    if (mask.data != nullptr) source->mask = Insert(ImageOver(kMaskModel, width, height, mask));
    return Insert(std::move(source));
}

QVKImageHandle ImageStore::Create(int32_t model, int32_t width, int32_t height, PixelRows rows) {
    const int64_t rowBytes = int64_t{width} * BytesPerPixel(model);
    if (BytesPerPixel(model) == 0 || width < 1 || height < 1 || rowBytes > INT32_MAX ||
        rowBytes * height > kMaxCreatedBytes) {
        return nullptr;
    }
    try {
        if (rows.data != nullptr) return Insert(ImageOver(model, width, height, rows));
        const size_t bytes = static_cast<size_t>(rowBytes) * static_cast<size_t>(height);
        qvk::ZeroedPages storage(bytes);
        auto image = ImageOver(model, width, height, PixelRows{storage.data(), rowBytes});
        image->storage = std::move(storage);
        return Insert(std::move(image));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void ImageStore::Release(QVKImageHandle handle) {
    std::unique_ptr<HostImage> released, releasedMask;
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = images_.find(static_cast<const HostImage*>(handle));
    if (found == images_.end()) return;
    released = std::move(found->second);
    images_.erase(found);
    // An attached mask belongs to its image and goes with it; a source's mask goes with the store.
    if (released->ownsMask) {
        auto mask = images_.find(released->mask);
        if (mask != images_.end()) {
            releasedMask = std::move(mask->second);
            images_.erase(mask);
        }
    }
}

HostImage* ImageStore::Find(QVKImageHandle handle) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = images_.find(static_cast<const HostImage*>(handle));
    return found == images_.end() ? nullptr : found->second.get();
}

ArrayHost::ArrayHost(ImageStore& store, ResultRows result, int32_t tileWidth_, int32_t tileHeight_,
                     const std::atomic<bool>& cancelled)
    : store_(store), result_(result), cancelled_(cancelled) {
    tileWidth = tileWidth_;
    tileHeight = tileHeight_;
}

int32_t ArrayHost::Refuse(int32_t answer, std::string why) {
    if (failure_.empty()) failure_ = std::move(why);
    return answer;
}

int32_t ArrayHost::GetImageInfo(QVKImageHandle image, int32_t& modelIndex, int32_t& width, int32_t& height,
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

int32_t ArrayHost::CreateImage(QVKImageHandle& image, int32_t modelIndex, int32_t width, int32_t height, bool temporary,
                               uint8_t*& data, int32_t& rowBytes) {
    // The call's result and result mask are the images it creates as not temporary; they are written
    // straight into the output array when their size is the one this band expects.
    PixelRows rows;
    const bool resultSize = width == result_.width && height == result_.height;
    if (!temporary && resultSize && modelIndex == result_.model && !resultGiven_) {
        rows = result_.pixels;
        resultGiven_ = true;
    } else if (!temporary && resultSize && modelIndex == kMaskModel && result_.mask.data != nullptr && !maskGiven_) {
        rows = result_.mask;
        maskGiven_ = true;
    }
    image = store_.Create(modelIndex, width, height, rows);
    if (image == nullptr) {
        outOfMemory_ = true;
        return Refuse(kAnswerNoMemory, "not enough memory for a " + std::to_string(width) + " x " +
                                           std::to_string(height) + " working image");
    }
    const HostImage* created = store_.Find(image);
    data = created->data;
    rowBytes = created->rowBytes;
    if (temporary) {
        // A working image is only memory, which the store frees after the call: without a handle the engine
        // never asks to copy it or to release it, and spares itself filling it for a copy the host never makes.
        image = nullptr;
        return 1;
    }
    return 0;
}

int32_t ArrayHost::ReleaseImage(QVKImageHandle image) {
    store_.Release(image);
    return 0;
}

int32_t ArrayHost::GetImageMask(QVKImageHandle image, QVKImageHandle& maskHandle, QVKRect& maskBounds, bool& ownsMask) {
    const HostImage* found = store_.Find(image);
    if (found == nullptr) return Refuse(kAnswerBadRequest, "the engine asked for the mask of an unknown image");
    maskHandle = found->mask;
    maskBounds = QVKRect{0, found->width - 1, 0, found->height - 1};
    ownsMask = false;
    return 0;
}

int32_t ArrayHost::AttachImageMask(QVKImageHandle image, QVKImageHandle mask, const QVKRect& /*maskBounds*/,
                                   bool& releaseMask) {
    HostImage* target = store_.Find(image);
    HostImage* attached = store_.Find(mask);
    if (target == nullptr || attached == nullptr || attached->model != kMaskModel || target->mask != nullptr) {
        return Refuse(kAnswerBadRequest, "the engine attached a mask the module cannot take");
    }
    target->mask = attached;
    target->ownsMask = true;
    releaseMask = false;  // the mask now goes with its image
    return 0;
}

// Progress is always on, also without a callback: the reports are where a cancel is answered.
int32_t ArrayHost::BeginProgress(bool& active, int32_t& fullScale) {
    active = true;
    fullScale = kFullScale;
    return 0;
}

int32_t ArrayHost::UpdateProgress(int32_t position) {
    if (cancelled_.load(std::memory_order_relaxed)) return Refuse(kAnswerCancelled, "cancelled");
    position_.store(position, std::memory_order_relaxed);
    if (poll_ && std::chrono::steady_clock::now() >= nextPoll_) {
        if (!poll_()) return Refuse(kAnswerCancelled, "cancelled");
        nextPoll_ = std::chrono::steady_clock::now() + pollInterval_;
    }
    return 0;
}

void ArrayHost::PollAtReports(std::function<bool()> poll, std::chrono::milliseconds interval) {
    poll_ = std::move(poll);
    pollInterval_ = interval;
    nextPoll_ = std::chrono::steady_clock::now() + interval;
}

}  // namespace qvkpy
