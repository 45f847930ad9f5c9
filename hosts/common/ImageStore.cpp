/*
 * Keeps each image in a map keyed by its own address, which also serves as the handle. Adding and
 * creating both end in Insert, and lookups and releases go through the same map under one mutex. A
 * process-wide counter follows the construction and destruction of images, whichever store holds
 * them.
 */
#include "ImageStore.h"

#include <atomic>
#include <new>

namespace qvk {

namespace {

std::atomic<int64_t> liveImages{0};

// An image over rows the store does not own.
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

int32_t HostBytesPerPixel(int32_t model) {
    static constexpr int32_t kBytes[] = {0, 1, 1, 3, 3, 4, 2, 6, 8};
    return model >= 1 && model <= 8 ? kBytes[model] : 0;
}

HostImage::HostImage() {
    liveImages.fetch_add(1, std::memory_order_relaxed);
}

HostImage::~HostImage() {
    liveImages.fetch_sub(1, std::memory_order_relaxed);
}

int64_t ImageStore::Live() {
    return liveImages.load(std::memory_order_relaxed);
}

HostImage* ImageStore::Insert(std::unique_ptr<HostImage> image) {
    // Taken before the move, because the key and the moved pointer are arguments of the same call.
    HostImage* raw = image.get();
    std::lock_guard<std::mutex> lock(mutex_);
    images_.emplace(raw, std::move(image));
    return raw;
}

QVKImageHandle ImageStore::AddSource(int32_t model, int32_t width, int32_t height, PixelRows pixels, PixelRows mask) {
    auto source = ImageOver(model, width, height, pixels);
    // The mask gets an entry of its own and ownsMask stays false, so releasing the source leaves
    // it in the map.
    if (mask.data != nullptr) source->mask = Insert(ImageOver(QVKModelMask, width, height, mask));
    return Insert(std::move(source));
}

QVKImageHandle ImageStore::Create(int32_t model, int32_t width, int32_t height, int64_t maxBytes, PixelRows over) {
    const int64_t rowBytes = int64_t{width} * HostBytesPerPixel(model);
    // Both factors of the total fit in 32 bits once the row has passed, so the 64-bit product
    // cannot overflow. For example, 2^28 pixels of 8 bytes make a row of 2^31 bytes, one past the
    // limit.
    if (rowBytes == 0 || width < 1 || height < 1 || rowBytes > INT32_MAX || rowBytes * height > maxBytes) {
        return nullptr;
    }
    try {
        if (over.data != nullptr) return Insert(ImageOver(model, width, height, over));
        ZeroedPages storage(static_cast<size_t>(rowBytes) * static_cast<size_t>(height));
        auto image = ImageOver(model, width, height, PixelRows{storage.data(), rowBytes});
        image->storage = std::move(storage);
        return Insert(std::move(image));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void ImageStore::Release(QVKImageHandle handle) {
    // Freed after the lock is let go: a large image's memory goes back to the system meanwhile.
    std::unique_ptr<HostImage> released, releasedMask;
    std::lock_guard<std::mutex> lock(mutex_);
    // The handle is only compared as an address, never dereferenced, so an unknown or stale
    // pointer can be looked up.
    auto found = images_.find(static_cast<const HostImage*>(handle));
    if (found == images_.end()) return;
    released = std::move(found->second);
    images_.erase(found);
    // A source's mask stays with the store; an attached one goes with its image.
    if (released->ownsMask) {
        // Looked up again because the mask may already have been released through its own handle.
        auto mask = images_.find(released->mask);
        if (mask != images_.end()) {
            releasedMask = std::move(mask->second);
            images_.erase(mask);
        }
    }
}

// The lock covers the lookup alone: the returned pointer is good only until the image is released.
HostImage* ImageStore::Find(QVKImageHandle handle) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = images_.find(static_cast<const HostImage*>(handle));
    return found == images_.end() ? nullptr : found->second.get();
}

}  // namespace qvk
