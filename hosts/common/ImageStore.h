// The images that a host holds for the engine, all of them in memory in the layout the engine reads: the
// caller's source (and its mask) over memory the store never frees, and the images the engine has the host
// create, zeroed. A handle is the address of its image; the store answers for the handles it holds alone.
// Several threads may use one store at once (the bands of a call each have a host of their own over it).
#ifndef QVK_HOSTS_IMAGE_STORE_H
#define QVK_HOSTS_IMAGE_STORE_H

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "QVKFilters.h"
#include "ZeroedPages.h"

namespace qvk {

// Bytes of a pixel of each colour model with pixel bytes; 0 for the bitmap model and unknown ones.
int32_t HostBytesPerPixel(int32_t model);

// Rows of pixels the store does not own, such as a caller's array; rowBytes may be negative (bottom-up rows).
struct PixelRows {
    uint8_t* data = nullptr;
    int64_t rowBytes = 0;
};

struct HostImage {
    HostImage();
    ~HostImage();
    HostImage(const HostImage&) = delete;
    HostImage& operator=(const HostImage&) = delete;

    int32_t model = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t rowBytes = 0;
    uint8_t* data = nullptr;
    ZeroedPages storage;        // no memory when the pixels are the caller's
    HostImage* mask = nullptr;  // the source's mask, or the mask the engine attached to a result
    bool ownsMask = false;      // an attached mask, released with its image
};

class ImageStore {
public:
    // Offers `pixels` (and `mask`, data null for none, a mask of the same size) to the engine without copying;
    // both must outlive the store, and the engine never writes them.
    QVKImageHandle AddSource(int32_t model, int32_t width, int32_t height, PixelRows pixels, PixelRows mask);
    // A new image over `over` when its data is not null, else over zeroed memory of its own. Null for a model
    // without pixel bytes, a size below 1, a row past the 32-bit range, more than `maxBytes` in all, or memory
    // that cannot be had.
    QVKImageHandle Create(int32_t model, int32_t width, int32_t height, int64_t maxBytes, PixelRows over = {});
    // Frees the image and the mask attached to it; a handle the store does not hold is left alone.
    void Release(QVKImageHandle handle);
    HostImage* Find(QVKImageHandle handle) const;  // null for a handle the store does not hold

    // Host images alive in the process: a call must leave the count where it found it.
    static int64_t Live();

private:
    HostImage* Insert(std::unique_ptr<HostImage> image);

    mutable std::mutex mutex_;
    std::map<const HostImage*, std::unique_ptr<HostImage>> images_;
};

}  // namespace qvk

#endif
