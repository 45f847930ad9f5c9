// The module's client services over NumPy memory: the source read in place, the source's mask offered with
// the source's bounds, working images on the heap, and the call's result written straight into the output
// array that Python allocated for it.
//
// One ImageStore serves all bands of a call; each band has its own ArrayHost (its own output rows and its own
// progress slot). No method touches Python objects: they all run without the interpreter lock.
#ifndef QVK_PYTHON_ARRAY_HOST_H
#define QVK_PYTHON_ARRAY_HOST_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "QVKFilters.h"
#include "ZeroedPages.h"

namespace qvkpy {

constexpr int32_t kMaskModel = 2;
int32_t BytesPerPixel(int32_t model);  // 0 for a model the module does not hand to the engine

// Rows of pixels the host does not own: a NumPy array's memory. rowBytes may be negative (bottom-up rows).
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
    qvk::ZeroedPages storage;   // no memory when the pixels are an array's
    HostImage* mask = nullptr;  // the source's mask, or the mask the engine attached to a result
    bool ownsMask = false;      // an attached mask goes with its image
};

// Host images alive in this process: the tests check that every call leaves the count where it found it.
int64_t LiveImages();

// Answers of the module's services besides 0 (done) and 1 (not provided); the engine fails the call on them.
enum HostAnswer : int32_t {
    kAnswerBadRequest = 100,  // an unknown handle, a region outside an image, mismatched images
    kAnswerNoMemory = 101,
    kAnswerCancelled = 102,  // Ctrl-C or an exception in the progress callback
};

class ImageStore {
public:
    // `pixels` is never written; `mask` (data null: none) covers the same width x height.
    QVKImageHandle AddSource(int32_t model, int32_t width, int32_t height, PixelRows pixels, PixelRows mask);
    // An image whose pixels are `rows`, or (rows.data null) zeroed heap memory; null when it cannot be had.
    QVKImageHandle Create(int32_t model, int32_t width, int32_t height, PixelRows rows);
    void Release(QVKImageHandle handle);
    HostImage* Find(QVKImageHandle handle) const;  // null for a handle the store does not hold

private:
    HostImage* Insert(std::unique_ptr<HostImage> image);

    mutable std::mutex mutex_;
    std::map<const HostImage*, std::unique_ptr<HostImage>> images_;
};

// Where one engine call's result goes: `width` x `height` pixels of the source's model into `pixels`, and
// the result mask into `mask` (data null: the call has no mask).
struct ResultRows {
    int32_t model = 0;
    int32_t width = 0;
    int32_t height = 0;
    PixelRows pixels;
    PixelRows mask;
};

class ArrayHost final : public CQVKClientServices {
public:
    ArrayHost(ImageStore& store, ResultRows result, int32_t tileWidth_, int32_t tileHeight_,
              const std::atomic<bool>& cancelled);

    // The part of its work the engine has reported, 0 to 1; read from other threads.
    double Fraction() const { return position_.load(std::memory_order_relaxed) / double{kFullScale}; }
    // Why the host failed an engine call; empty if it did not. Read after the call.
    const std::string& Failure() const { return failure_; }
    bool OutOfMemory() const { return outOfMemory_; }

    int32_t GetImageInfo(QVKImageHandle image, int32_t& modelIndex, int32_t& width, int32_t& height, uint8_t*& data,
                         int32_t& rowBytes) override;
    int32_t CreateImage(QVKImageHandle& image, int32_t modelIndex, int32_t width, int32_t height, bool temporary,
                        uint8_t*& data, int32_t& rowBytes) override;
    int32_t ReleaseImage(QVKImageHandle image) override;
    int32_t GetImageMask(QVKImageHandle image, QVKImageHandle& maskHandle, QVKRect& maskBounds,
                         bool& ownsMask) override;
    int32_t AttachImageMask(QVKImageHandle image, QVKImageHandle mask, const QVKRect& maskBounds,
                            bool& releaseMask) override;
    // CopyImageRegion keeps the base answer 1: every image here exposes its pixels, so the engine copies the
    // regions itself, and a blur whose copies the engine makes is blurred in groups of tiles on all its threads.
    int32_t BeginProgress(bool& active, int32_t& fullScale) override;
    int32_t UpdateProgress(int32_t position) override;

    static constexpr int32_t kFullScale = 1 << 16;

    // Called from UpdateProgress, at most every `interval`, when the engine runs on the calling thread;
    // answering false cancels the call.
    void PollAtReports(std::function<bool()> poll, std::chrono::milliseconds interval);

private:
    int32_t Refuse(int32_t answer, std::string why);

    ImageStore& store_;
    ResultRows result_;
    bool resultGiven_ = false;
    bool maskGiven_ = false;
    const std::atomic<bool>& cancelled_;
    std::atomic<int32_t> position_{0};
    std::string failure_;
    bool outOfMemory_ = false;
    std::function<bool()> poll_;
    std::chrono::milliseconds pollInterval_{0};
    std::chrono::steady_clock::time_point nextPoll_;
};

}  // namespace qvkpy

#endif
