#include "BufferHost.h"

#include <algorithm>
#include <new>

namespace qvk::gegl {
namespace {

int32_t BytesPerPixel(int32_t model) {
    switch (model) {
        case kGray8:
        case kMask:
            return 1;
        case kRgb8:
            return 3;
        case kGray16:
            return 2;
        case kRgb16:
            return 6;
        default:
            return 0;
    }
}

}  // namespace

int32_t ModelOf(int32_t colourChannels, int32_t sampleBytes) {
    if (colourChannels == 1) return sampleBytes == 2 ? kGray16 : kGray8;
    return sampleBytes == 2 ? kRgb16 : kRgb8;
}

BufferHost::BufferHost(QvkGeglProgress progress, void* progressData)
    : progress_(progress), progressData_(progressData) {}

Plane* BufferHost::AddSource(int32_t model, int32_t width, int32_t height, uint8_t* pixels, uint8_t* mask) {
    auto plane = std::make_unique<Plane>();
    plane->model = model;
    plane->width = width;
    plane->height = height;
    plane->rowBytes = width * BytesPerPixel(model);
    plane->data = pixels;
    if (mask != nullptr) {
        auto maskPlane = std::make_unique<Plane>();
        maskPlane->model = kMask;
        maskPlane->width = width;
        maskPlane->height = height;
        maskPlane->rowBytes = width;
        maskPlane->data = mask;
        plane->mask = maskPlane.get();
        planes_.push_back(std::move(maskPlane));
    }
    planes_.push_back(std::move(plane));
    return planes_.back().get();
}

Plane* BufferHost::Find(QVKImageHandle handle) const {
    for (const std::unique_ptr<Plane>& plane : planes_) {
        if (plane.get() == handle) return plane.get();
    }
    return nullptr;
}

int32_t BufferHost::GetImageInfo(QVKImageHandle image, int32_t& modelIndex, int32_t& width, int32_t& height,
                                 uint8_t*& data, int32_t& rowBytes) {
    const Plane* plane = Find(image);
    if (plane == nullptr) return kAnswerBadRequest;
    modelIndex = plane->model;
    width = plane->width;
    height = plane->height;
    data = plane->data;
    rowBytes = plane->rowBytes;
    return 0;
}

int32_t BufferHost::CreateImage(QVKImageHandle& image, int32_t modelIndex, int32_t width, int32_t height,
                                bool /*temporary*/, uint8_t*& data, int32_t& rowBytes) {
    const int64_t pixelBytes = BytesPerPixel(modelIndex);
    if (pixelBytes == 0 || width < 1 || height < 1 || int64_t{width} * pixelBytes > INT32_MAX) {
        return kAnswerBadRequest;
    }
    try {
        auto plane = std::make_unique<Plane>();
        plane->model = modelIndex;
        plane->width = width;
        plane->height = height;
        plane->rowBytes = static_cast<int32_t>(width * pixelBytes);
        plane->storage = ZeroedPages(static_cast<size_t>(plane->rowBytes) * static_cast<size_t>(height));
        plane->data = plane->storage.data();
        planes_.push_back(std::move(plane));
    } catch (const std::bad_alloc&) {
        return kAnswerNoMemory;
    }
    image = planes_.back().get();
    data = planes_.back()->data;
    rowBytes = planes_.back()->rowBytes;
    return 0;
}

int32_t BufferHost::ReleaseImage(QVKImageHandle image) {
    const auto found = std::find_if(planes_.begin(), planes_.end(),
                                    [image](const std::unique_ptr<Plane>& plane) { return plane.get() == image; });
    if (found != planes_.end()) planes_.erase(found);
    return 0;
}

int32_t BufferHost::GetImageMask(QVKImageHandle image, QVKImageHandle& maskHandle, QVKRect& maskBounds,
                                 bool& ownsMask) {
    const Plane* plane = Find(image);
    if (plane == nullptr) return kAnswerBadRequest;
    maskHandle = plane->mask;
    maskBounds = QVKRect{0, plane->width - 1, 0, plane->height - 1};
    ownsMask = false;
    return 0;
}

int32_t BufferHost::AttachImageMask(QVKImageHandle image, QVKImageHandle mask, const QVKRect& /*maskBounds*/,
                                    bool& releaseMask) {
    Plane* target = Find(image);
    Plane* attached = Find(mask);
    if (target == nullptr || attached == nullptr || attached->model != kMask || target->mask != nullptr) {
        return kAnswerBadRequest;
    }
    target->mask = attached;
    releaseMask = false;  // the mask stays with this host until the call's results are read
    return 0;
}

int32_t BufferHost::BeginProgress(bool& active, int32_t& fullScale) {
    active = progress_ != nullptr;
    fullScale = kProgressFullScale;
    return 0;
}

int32_t BufferHost::UpdateProgress(int32_t position) {
    if (progress_ != nullptr) progress_(progressData_, static_cast<double>(position) / kProgressFullScale);
    return 0;
}

}  // namespace qvk::gegl
