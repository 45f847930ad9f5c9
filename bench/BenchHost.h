// An in-memory host for the benchmarks: images over preallocated, prefaulted buffers that are kept for
// reuse when the engine releases them, so that what a benchmark times is the filter and not the allocator
// or the kernel's page faults.
//
// It speaks to the engine only through the public header, as a real host does. One object serves one
// thread: it takes no locks.
#ifndef QVK_BENCH_HOST_H
#define QVK_BENCH_HOST_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "QVKFilters.h"

namespace qvkbench {

// Channels, bits per channel and bytes per pixel of each colour model, as a host knows them.
int32_t Channels(int32_t model);
int32_t BitsPerChannel(int32_t model);
int32_t BytesPerPixel(int32_t model);

// Pixel memory aligned to a cache line and touched once, so that its pages exist before any timing.
class PixelBuffer {
public:
    PixelBuffer() = default;
    explicit PixelBuffer(size_t bytes);
    PixelBuffer(PixelBuffer&& other) noexcept;
    PixelBuffer& operator=(PixelBuffer&& other) noexcept;
    uint8_t* data() const { return data_.get(); }
    size_t size() const { return size_; }

private:
    struct Free {
        void operator()(uint8_t* p) const;
    };
    std::unique_ptr<uint8_t, Free> data_;
    size_t size_ = 0;
};

class BenchHost : public CQVKClientServices {
public:
    BenchHost();
    ~BenchHost();
    BenchHost(const BenchHost&) = delete;
    BenchHost& operator=(const BenchHost&) = delete;

    // A caller-owned image over memory the caller keeps (a source or a mask); rows are `rowBytes` apart.
    QVKImageHandle WrapImage(int32_t model, int32_t width, int32_t height, uint8_t* data, int32_t rowBytes);
    // Reports `mask` (colour model 2) covering `bounds` of `image` through GetImageMask; the engine never
    // owns it.
    void SetMask(QVKImageHandle image, QVKImageHandle mask, QVKRect bounds);

    // Keeps a free buffer of at least `bytes` ready, so that the first CreateImage of that size is not timed
    // with its allocation.
    void Reserve(size_t bytes);
    // The next non-temporary colour image the engine creates is a view of this memory (a band of a larger
    // result, say) instead of a buffer of the host's own.
    void PlaceNextResult(uint8_t* data, int32_t rowBytes);
    // Gives a result the engine handed over (and any mask attached to it) back to the host.
    void ReleaseResult(QVKImageHandle result);

    // The pixels and stride of an image the host knows.
    const uint8_t* Data(QVKImageHandle image) const;
    int32_t RowBytes(QVKImageHandle image) const;

    // Bytes of pixel memory of the images the engine created and the host has not had back: now and at most.
    size_t LiveCreatedBytes() const { return liveCreatedBytes_; }
    size_t PeakCreatedBytes() const { return peakCreatedBytes_; }
    void ResetPeak() { peakCreatedBytes_ = liveCreatedBytes_; }
    // Answers other than 0 that the host gave, other than those "not provided" is meant by.
    int32_t Errors() const { return errors_; }

    // False: CopyImageRegion answers 1 (not provided), so the engine copies the pixels itself.
    bool provideCopy = true;
    // True: working images (temporary ones) are created without handles, as memory only; the host takes them
    // back in ReleaseResult.
    bool workingImagesWithoutHandles = false;

    // --- CQVKClientServices -------------------------------------------------------------------------------
    int32_t GetImageInfo(QVKImageHandle image, int32_t& modelIndex, int32_t& width, int32_t& height, uint8_t*& data,
                         int32_t& rowBytes) override;
    int32_t CreateImage(QVKImageHandle& image, int32_t modelIndex, int32_t width, int32_t height, bool temporary,
                        uint8_t*& data, int32_t& rowBytes) override;
    int32_t ReleaseImage(QVKImageHandle image) override;
    int32_t GetImageMask(QVKImageHandle image, QVKImageHandle& maskHandle, QVKRect& maskBounds,
                         bool& ownsMask) override;
    int32_t AttachImageMask(QVKImageHandle image, QVKImageHandle mask, const QVKRect& maskBounds,
                            bool& releaseMask) override;
    int32_t CopyImageRegion(QVKImageHandle destination, int32_t destinationX, int32_t destinationY,
                            QVKImageHandle source, int32_t sourceX, int32_t sourceY, int32_t width,
                            int32_t height) override;

private:
    struct Image;
    Image* Find(QVKImageHandle handle) const;
    Image& NewImage();
    void GiveBack(Image& image);
    int32_t Fail();

    std::vector<std::unique_ptr<Image>> images_;  // every image ever made; handles point at them
    std::vector<Image*> unused_;                  // image records free for the next CreateImage
    std::vector<Image*> handleless_;              // working images without handles, until ReleaseResult
    std::vector<PixelBuffer> freeBuffers_;        // buffers of released images, for reuse
    uint8_t* placedData_ = nullptr;
    int32_t placedRowBytes_ = 0;
    size_t liveCreatedBytes_ = 0;
    size_t peakCreatedBytes_ = 0;
    int32_t errors_ = 0;
};

}  // namespace qvkbench

#endif
