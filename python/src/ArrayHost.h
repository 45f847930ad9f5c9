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

#include "ImageStore.h"
#include "QVKFilters.h"
#include "ResultPlacement.h"
#include "StoreServices.h"

namespace qvkpy {

using qvk::HostImage;
using qvk::ImageStore;
using qvk::PixelRows;
using qvk::ResultRows;

constexpr int32_t kMaskModel = QVKModelMask;
inline int32_t BytesPerPixel(int32_t model) {  // 0 for a model the module does not hand to the engine
    return qvk::HostBytesPerPixel(model);
}
// Host images alive in this process: the tests check that every call leaves the count where it found it.
inline int64_t LiveImages() {
    return ImageStore::Live();
}

// Ctrl-C or an exception in the progress callback; the engine fails the call on it.
constexpr int32_t kAnswerCancelled = qvk::kAnswerStopped;

class ArrayHost final : public qvk::StoreServices {
public:
    ArrayHost(ImageStore& store, ResultRows result, int32_t tileWidth_, int32_t tileHeight_,
              const std::atomic<bool>& cancelled);

    // The part of its work the engine has reported, 0 to 1; read from other threads.
    double Fraction() const { return position_.load(std::memory_order_relaxed) / double{kFullScale}; }
    bool OutOfMemory() const { return outOfMemory_; }

    int32_t CreateImage(QVKImageHandle& image, int32_t modelIndex, int32_t width, int32_t height, bool temporary,
                        uint8_t*& data, int32_t& rowBytes) override;
    // CopyImageRegion keeps the base answer 1 (StoreServices): a blur whose copies the engine makes is blurred
    // in groups of tiles on all its threads.
    int32_t BeginProgress(bool& active, int32_t& fullScale) override;
    int32_t UpdateProgress(int32_t position) override;

    static constexpr int32_t kFullScale = 1 << 16;

    // Called from UpdateProgress, at most every `interval`, when the engine runs on the calling thread;
    // answering false cancels the call.
    void PollAtReports(std::function<bool()> poll, std::chrono::milliseconds interval);

private:
    qvk::ResultPlacement result_;
    const std::atomic<bool>& cancelled_;
    std::atomic<int32_t> position_{0};
    bool outOfMemory_ = false;
    std::function<bool()> poll_;
    std::chrono::milliseconds pollInterval_{0};
    std::chrono::steady_clock::time_point nextPoll_;
};

}  // namespace qvkpy

#endif
