// The tool's client services: images held in memory, the source's alpha offered as its transparency mask,
// the result mask taken over when the engine attaches it, region copies left to the engine, and progress
// forwarded to the bar.
//
// The images live in an ImageStore, which several band threads share; each thread has its own ImageHost
// (its own services object, its own progress slot), so one engine call never sees another's reports.
#ifndef QVK_TOOL_IMAGE_HOST_H
#define QVK_TOOL_IMAGE_HOST_H

#include <cstdint>

#include "Image.h"
#include "ImageStore.h"
#include "Progress.h"
#include "QVKFilters.h"
#include "ResultPlacement.h"
#include "StoreServices.h"

namespace qvk {

constexpr int32_t kAnswerInterrupted = kAnswerStopped;

// Offers `image` (and its alpha as a mask of the same bounds) to the engine without copying it; `image`
// must outlive the store and is never written.
QVKImageHandle AddSource(ImageStore& store, const Image& image);

// The engine's largest images are the result (the source grown by the kernel) and its tiles, all well inside
// this bound; anything larger is refused rather than attempted.
int64_t MaxCreatedBytes(int32_t model);

class ImageHost final : public StoreServices {
public:
    // Reports go to slot `slot` of `progress` (which may be null).
    ImageHost(ImageStore& store, ProgressBar* progress, size_t slot, int32_t tileWidth_, int32_t tileHeight_);

    // Test aid: raise SIGINT at the first progress report, as a Ctrl-C there would.
    bool interruptAtFirstReport = false;
    // Working images (the engine's temporary ones) made without handles: the engine then never asks the host
    // to copy their regions, and copies them itself, faster. The engine gives nothing back for an image without
    // a handle: it stays in the store until the store goes, after the call.
    bool workingImagesWithoutHandles = false;

    // The rows the call's result (and its mask) is made over, rather than memory of the store's own.
    void PlaceResult(const ResultRows& rows) { placement_ = ResultPlacement(rows); }

    int32_t CreateImage(QVKImageHandle& image, int32_t modelIndex, int32_t width, int32_t height, bool temporary,
                        uint8_t*& data, int32_t& rowBytes) override;
    int32_t BeginProgress(bool& active, int32_t& fullScale) override;
    int32_t UpdateProgress(int32_t position) override;

private:
    ProgressBar* progress_;
    size_t slot_;
    bool reported_ = false;
    ResultPlacement placement_;
};

// The full scale the tool asks the engine to report against.
constexpr int32_t kProgressFullScale = 1 << 16;

}  // namespace qvk

#endif
