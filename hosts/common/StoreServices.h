// The part of a host's client services that only looks after the images of an ImageStore: their info, their
// masks (the source's offered with the source's bounds, a result's taken over when the engine attaches it)
// and their release. The hosts add how images are created and how progress is shown. Region copies keep
// the base answer 1: every image of a store lies in memory in the engine's layout, so the engine copies
// the pixels itself, on its worker threads, where a host would copy them on the calling thread alone.
#ifndef QVK_HOSTS_STORE_SERVICES_H
#define QVK_HOSTS_STORE_SERVICES_H

#include <cstdint>
#include <string>

#include "ImageStore.h"
#include "QVKFilters.h"

namespace qvk {

// Answers of the hosts' services besides 0 (done) and 1 (not provided); the engine fails the call on them.
constexpr int32_t kAnswerBadRequest = 100;  // an unknown handle, a region outside an image, mismatched images
constexpr int32_t kAnswerNoMemory = 101;
constexpr int32_t kAnswerStopped = 102;  // the user interrupted or cancelled the call

class StoreServices : public CQVKClientServices {
public:
    // Why the host failed an engine call, for the user; empty if it did not. Read after the call.
    const std::string& Failure() const { return failure_; }

    int32_t GetImageInfo(QVKImageHandle image, int32_t& modelIndex, int32_t& width, int32_t& height, uint8_t*& data,
                         int32_t& rowBytes) override;
    int32_t ReleaseImage(QVKImageHandle image) override;
    int32_t GetImageMask(QVKImageHandle image, QVKImageHandle& maskHandle, QVKRect& maskBounds,
                         bool& ownsMask) override;
    int32_t AttachImageMask(QVKImageHandle image, QVKImageHandle mask, const QVKRect& maskBounds,
                            bool& releaseMask) override;

protected:
    explicit StoreServices(ImageStore& store) : store_(store) {}

    // Answers `answer`, keeping the first reason given.
    int32_t Refuse(int32_t answer, std::string why);
    // A new zeroed image (or one over `over`) of the store, its pixels in `data` and `rowBytes`; refused as
    // out of memory when the store cannot have it.
    int32_t CreateInStore(QVKImageHandle& image, int32_t modelIndex, int32_t width, int32_t height, int64_t maxBytes,
                          uint8_t*& data, int32_t& rowBytes, PixelRows over = {});
    // A working image just created, answered without its handle ("not provided", with its pixels): the engine
    // then copies its regions itself without asking, never releases it, and blurs groups of tiles on all its
    // threads straight from the source into the result. It stays in the store until the store goes, after the
    // call.
    static int32_t WithoutHandle(QVKImageHandle& image) {
        image = nullptr;
        return 1;
    }

    ImageStore& store_;

private:
    std::string failure_;
};

}  // namespace qvk

#endif
