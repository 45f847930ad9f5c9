// The client services of one engine call: images held in memory for the duration of the call, the source's
// alpha offered as its transparency mask, the result's mask taken over when the engine attaches it, and
// progress forwarded to a callback. One object per call, used on one thread only: nothing is shared.
#ifndef QVK_GEGL_BUFFER_HOST_H
#define QVK_GEGL_BUFFER_HOST_H

#include <cstdint>
#include <memory>
#include <vector>

#include "EngineBridge.h"
#include "QVKFilters.h"
#include "ZeroedPages.h"

namespace qvk::gegl {

// The engine's colour models that GEGL's formats map to.
enum Model : int32_t { kGray8 = 1, kMask = 2, kRgb8 = 3, kGray16 = 6, kRgb16 = 7 };

struct Plane {
    int32_t model = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t rowBytes = 0;
    uint8_t* data = nullptr;
    ZeroedPages storage;    // no memory when the pixels belong to the caller
    Plane* mask = nullptr;  // the source's mask, or the one the engine attached to a result
};

int32_t ModelOf(int32_t colourChannels, int32_t sampleBytes);

class BufferHost final : public CQVKClientServices {
public:
    BufferHost(QvkGeglProgress progress, void* progressData);

    // A plane over the caller's pixels (never written by the engine); its mask too, if `mask` is not null.
    Plane* AddSource(int32_t model, int32_t width, int32_t height, uint8_t* pixels, uint8_t* mask);
    // Null for a handle this host did not hand out or has released.
    Plane* Find(QVKImageHandle handle) const;

    int32_t GetImageInfo(QVKImageHandle image, int32_t& modelIndex, int32_t& width, int32_t& height, uint8_t*& data,
                         int32_t& rowBytes) override;
    int32_t CreateImage(QVKImageHandle& image, int32_t modelIndex, int32_t width, int32_t height, bool temporary,
                        uint8_t*& data, int32_t& rowBytes) override;
    int32_t ReleaseImage(QVKImageHandle image) override;
    int32_t GetImageMask(QVKImageHandle image, QVKImageHandle& maskHandle, QVKRect& maskBounds,
                         bool& ownsMask) override;
    int32_t AttachImageMask(QVKImageHandle image, QVKImageHandle mask, const QVKRect& maskBounds,
                            bool& releaseMask) override;
    int32_t BeginProgress(bool& active, int32_t& fullScale) override;
    int32_t UpdateProgress(int32_t position) override;

private:
    std::vector<std::unique_ptr<Plane>> planes_;
    QvkGeglProgress progress_;
    void* progressData_;
};

// Answers besides 0 (done) and 1 (not provided); the engine fails the call on them.
constexpr int32_t kAnswerBadRequest = 100;
constexpr int32_t kAnswerNoMemory = 101;
constexpr int32_t kProgressFullScale = 1 << 16;

}  // namespace qvk::gegl

#endif
