// The tool's client services: images held in memory, the source's alpha offered as its transparency mask,
// the result mask taken over when the engine attaches it, region copies left to the engine, and progress
// forwarded to the bar.
//
// The images live in an ImageStore, which several band threads share; each thread has its own ImageHost
// (its own services object, its own progress slot), so one engine call never sees another's reports.
#ifndef QVK_TOOL_IMAGE_HOST_H
#define QVK_TOOL_IMAGE_HOST_H

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Image.h"
#include "Progress.h"
#include "QVKFilters.h"
#include "ZeroedPages.h"

namespace qvk {

struct HostImage {
    int32_t model = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t rowBytes = 0;
    uint8_t* data = nullptr;
    ZeroedPages storage;        // no memory when the pixels belong to a caller's Image
    HostImage* mask = nullptr;  // the source's mask, or the mask the engine attached to a result
    bool ownsMask = false;      // an attached mask, released with its image
};

// Answers of the tool's services besides 0 (done) and 1 (not provided); the engine fails the call on them.
enum HostAnswer : int32_t {
    kAnswerBadRequest = 100,  // an unknown handle, a region outside an image, mismatched images
    kAnswerNoMemory = 101,
    kAnswerInterrupted = 102,
};

class ImageStore {
public:
    // Offers `image` (and its alpha as a mask of the same bounds) to the engine without copying it; `image`
    // must outlive the store and is never written.
    QVKImageHandle AddSource(const Image& image);
    // A new zeroed image, or null when it cannot be allocated.
    QVKImageHandle Create(int32_t model, int32_t width, int32_t height);
    void Release(QVKImageHandle handle);
    // Null for a handle the store does not hold.
    HostImage* Find(QVKImageHandle handle) const;

private:
    HostImage* Insert(std::unique_ptr<HostImage> image);

    mutable std::mutex mutex_;
    std::map<const HostImage*, std::unique_ptr<HostImage>> images_;
};

class ImageHost final : public CQVKClientServices {
public:
    // Reports go to slot `slot` of `progress` (which may be null).
    ImageHost(ImageStore& store, ProgressBar* progress, size_t slot, int32_t tileWidth_, int32_t tileHeight_);

    // Why the host failed an engine call, for the user; empty if it did not.
    const std::string& Failure() const { return failure_; }
    // Test aid: raise SIGINT at the first progress report, as a Ctrl-C there would.
    bool interruptAtFirstReport = false;

    int32_t GetImageInfo(QVKImageHandle image, int32_t& modelIndex, int32_t& width, int32_t& height, uint8_t*& data,
                         int32_t& rowBytes) override;
    int32_t CreateImage(QVKImageHandle& image, int32_t modelIndex, int32_t width, int32_t height, bool temporary,
                        uint8_t*& data, int32_t& rowBytes) override;
    int32_t ReleaseImage(QVKImageHandle image) override;
    int32_t GetImageMask(QVKImageHandle image, QVKImageHandle& maskHandle, QVKRect& maskBounds,
                         bool& ownsMask) override;
    int32_t AttachImageMask(QVKImageHandle image, QVKImageHandle mask, const QVKRect& maskBounds,
                            bool& releaseMask) override;
    // CopyImageRegion keeps the base answer 1: every image of the store lies in memory in the layout the
    // engine reads, so the engine copies the pixels itself, on its worker threads, where this host would
    // copy them on the calling thread alone.
    int32_t BeginProgress(bool& active, int32_t& fullScale) override;
    int32_t UpdateProgress(int32_t position) override;

private:
    int32_t Refuse(int32_t answer, std::string why);

    ImageStore& store_;
    ProgressBar* progress_;
    size_t slot_;
    std::string failure_;
    bool reported_ = false;
};

// The full scale the tool asks the engine to report against.
constexpr int32_t kProgressFullScale = 1 << 16;

}  // namespace qvk

#endif
