// The client services of one engine call: images held in memory for the duration of the call, the source's
// alpha offered as its transparency mask, the result's mask taken over when the engine attaches it, and
// progress forwarded to a callback. One object per call, used on one thread only: nothing is shared.
#ifndef QVK_GEGL_BUFFER_HOST_H
#define QVK_GEGL_BUFFER_HOST_H

#include <cstdint>

#include "EngineBridge.h"
#include "ImageStore.h"
#include "QVKFilters.h"
#include "StoreServices.h"

namespace qvk::gegl {

// The engine's colour models that GEGL's formats map to.
enum Model : int32_t { kGray8 = 1, kMask = 2, kRgb8 = 3, kGray16 = 6, kRgb16 = 7 };

int32_t ModelOf(int32_t colourChannels, int32_t sampleBytes);

// The store a BufferHost owns, as a base constructed before the services that use it.
struct OwnStore {
    ImageStore images;
};

class BufferHost final : private OwnStore, public StoreServices {
public:
    BufferHost(QvkGeglProgress progress, void* progressData);

    // An image over the caller's pixels (never written by the engine); its mask too, if `mask` is not null.
    HostImage* AddSource(int32_t model, int32_t width, int32_t height, uint8_t* pixels, uint8_t* mask);
    // Null for a handle this host did not hand out or has released.
    HostImage* Find(QVKImageHandle handle) const { return images.Find(handle); }

    int32_t CreateImage(QVKImageHandle& image, int32_t modelIndex, int32_t width, int32_t height, bool temporary,
                        uint8_t*& data, int32_t& rowBytes) override;
    int32_t BeginProgress(bool& active, int32_t& fullScale) override;
    int32_t UpdateProgress(int32_t position) override;

private:
    QvkGeglProgress progress_;
    void* progressData_;
};

constexpr int32_t kProgressFullScale = 1 << 16;

}  // namespace qvk::gegl

#endif
