#include "ArrayHost.h"

namespace qvkpy {
namespace {

// The engine's largest images are a band's result and its tiles; anything far beyond the largest array
// NumPy could give us is refused rather than attempted.
constexpr int64_t kMaxCreatedBytes = int64_t{1} << 40;

}  // namespace

ArrayHost::ArrayHost(ImageStore& store, ResultRows result, int32_t tileWidth_, int32_t tileHeight_,
                     const std::atomic<bool>& cancelled)
    : StoreServices(store), result_(result), cancelled_(cancelled) {
    tileWidth = tileWidth_;
    tileHeight = tileHeight_;
}

int32_t ArrayHost::CreateImage(QVKImageHandle& image, int32_t modelIndex, int32_t width, int32_t height, bool temporary,
                               uint8_t*& data, int32_t& rowBytes) {
    // The call's result and result mask are the images it creates as not temporary; they are written
    // straight into the output array when their size is the one this band expects.
    const int32_t answer = CreateInStore(image, modelIndex, width, height, kMaxCreatedBytes, data, rowBytes,
                                         result_.Take(modelIndex, width, height, temporary));
    if (answer != 0) {
        outOfMemory_ = true;
        return answer;
    }
    return temporary ? WithoutHandle(image) : 0;
}

// Progress is always on, also without a callback: the reports are where a cancel is answered.
int32_t ArrayHost::BeginProgress(bool& active, int32_t& fullScale) {
    active = true;
    fullScale = kFullScale;
    return 0;
}

int32_t ArrayHost::UpdateProgress(int32_t position) {
    if (cancelled_.load(std::memory_order_relaxed)) return Refuse(kAnswerCancelled, "cancelled");
    position_.store(position, std::memory_order_relaxed);
    if (poll_ && std::chrono::steady_clock::now() >= nextPoll_) {
        if (!poll_()) return Refuse(kAnswerCancelled, "cancelled");
        nextPoll_ = std::chrono::steady_clock::now() + pollInterval_;
    }
    return 0;
}

void ArrayHost::PollAtReports(std::function<bool()> poll, std::chrono::milliseconds interval) {
    poll_ = std::move(poll);
    pollInterval_ = interval;
    nextPoll_ = std::chrono::steady_clock::now() + interval;
}

}  // namespace qvkpy
