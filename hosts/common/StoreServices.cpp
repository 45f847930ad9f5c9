/*
 * Answers the engine's image requests from the shared store, with 0 for success and a refusal code
 * otherwise. Every refusal here passes through Refuse, which also records a reason for the host.
 */
#include "StoreServices.h"

#include <utility>

namespace qvk {

int32_t StoreServices::Refuse(int32_t answer, std::string why) {
    // Only the first reason is kept, so later refusals cannot hide what went wrong first.
    if (failure_.empty()) failure_ = std::move(why);
    return answer;
}

int32_t StoreServices::CreateInStore(QVKImageHandle& image, int32_t modelIndex, int32_t width, int32_t height,
                                     int64_t maxBytes, uint8_t*& data, int32_t& rowBytes, PixelRows over) {
    image = store_.Create(modelIndex, width, height, maxBytes, over);
    // On this path the handle is null, and data and rowBytes keep what the caller had in them.
    if (image == nullptr) {
        return Refuse(kAnswerNoMemory, "not enough memory for a " + std::to_string(width) + " x " +
                                           std::to_string(height) + " working image");
    }
    const HostImage* created = store_.Find(image);
    data = created->data;
    rowBytes = created->rowBytes;
    return 0;
}

int32_t StoreServices::GetImageInfo(QVKImageHandle image, int32_t& modelIndex, int32_t& width, int32_t& height,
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

int32_t StoreServices::ReleaseImage(QVKImageHandle image) {
    // Succeeds for an unknown handle too, since the store ignores it.
    store_.Release(image);
    return 0;
}

int32_t StoreServices::GetImageMask(QVKImageHandle image, QVKImageHandle& maskHandle, QVKRect& maskBounds,
                                    bool& ownsMask) {
    const HostImage* found = store_.Find(image);
    if (found == nullptr) return Refuse(kAnswerBadRequest, "the engine asked for the mask of an unknown image");
    maskHandle = found->mask;
    // The bounds are inclusive: a 4 x 4 image gives 0 to 3 both ways. An image without a mask is
    // no failure either, and gets a null mask handle.
    maskBounds = QVKRect{0, found->width - 1, 0, found->height - 1};
    ownsMask = false;
    return 0;
}

int32_t StoreServices::AttachImageMask(QVKImageHandle image, QVKImageHandle mask, const QVKRect& /*maskBounds*/,
                                       bool& releaseMask) {
    HostImage* target = store_.Find(image);
    HostImage* attached = store_.Find(mask);
    // Everything is checked before anything changes, so a refusal leaves both images and
    // releaseMask as they were.
    if (target == nullptr || attached == nullptr || attached->model != QVKModelMask || target->mask != nullptr) {
        return Refuse(kAnswerBadRequest, "the engine attached a mask that cannot be taken");
    }
    target->mask = attached;
    // This flag is what makes ImageStore::Release remove the mask together with the image.
    target->ownsMask = true;
    releaseMask = false;  // the mask now goes with its image
    return 0;
}

}  // namespace qvk
