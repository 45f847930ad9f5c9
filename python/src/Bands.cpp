#include "Bands.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace qvkpy {

KernelExtent KernelExtentOf(float sigma, int32_t kernelSize) {
    // The engine's rule: half width ceil(2.5 sigma) in single precision for the automatic size, else
    // kernelSize / 2; the first tap lies at minus the half width.
    constexpr float kMaxHalfWidth = 1 << 23;  // 2^24 + 1 taps: past the engine's limit, and an exact int32
    int32_t size = kernelSize;
    int32_t halfWidth = kernelSize / 2;
    if (kernelSize <= 0) {
        const float half = std::ceil(sigma * 2.5f);
        if (!(half <= kMaxHalfWidth))
            throw std::invalid_argument("sigma is too large: the kernel would exceed 2^24 taps");
        halfWidth = static_cast<int32_t>(half);
        size = 2 * halfWidth + 1;
    }
    if (size > (1 << 24)) throw std::invalid_argument("the kernel would exceed 2^24 taps");
    return {-halfWidth, size - 1 - halfWidth};
}

bool KernelWeightsVanish(float sigma, int32_t kernelSize) {
    // The engine's unnormalised weight, in its arithmetic; the outermost tap has the smallest.
    const KernelExtent extent = KernelExtentOf(sigma, kernelSize);
    const float x = static_cast<float>(std::max(-extent.firstOffset, extent.lastOffset));
    const float q = (-x * x) / ((sigma * 2) * sigma);
    const float e = static_cast<float>(std::exp(static_cast<double>(q)));
    return !(e / (sigma * 2.5066283f) > 0);
}

std::vector<QVKRect> SplitIntoBands(const QVKRect& target, int32_t threads, const KernelExtent& extent,
                                    int32_t tileWidth, int32_t tileHeight, int32_t bytesPerPixel, bool masked) {
    // Each engine call holds three tile images of (tile + kernel - 1) pixels a side, three more with a mask;
    // all calls' tiles together stay within a fixed budget.
    constexpr int64_t kTileBudget = int64_t{2} << 30;
    constexpr int64_t kMaxBands = 256;
    const int64_t apron = int64_t{extent.lastOffset} - extent.firstOffset;
    const int64_t tilePixels = (tileWidth + apron) * (tileHeight + apron);
    const int64_t perCall = std::max<int64_t>(1, 3 * tilePixels * (bytesPerPixel + (masked ? 1 : 0)));
    const int64_t height = int64_t{target.bottom} - target.top + 1;
    const int64_t count = std::max<int64_t>(1, std::min({int64_t{threads}, height, kMaxBands, kTileBudget / perCall}));
    std::vector<QVKRect> bands;
    for (int64_t i = 0; i < count; ++i) {
        const int32_t top = target.top + static_cast<int32_t>(height * i / count);
        const int32_t bottom = target.top + static_cast<int32_t>(height * (i + 1) / count) - 1;
        bands.push_back({target.left, target.right, top, bottom});
    }
    return bands;
}

void RunOnThreads(size_t count, const std::function<void(size_t)>& task, const std::function<bool()>& poll,
                  std::atomic<bool>& cancelled, int pollMilliseconds) {
    std::mutex mutex;
    std::condition_variable finished;
    size_t done = 0;
    const auto run = [&](size_t i) {
        task(i);
        std::lock_guard<std::mutex> lock(mutex);
        ++done;
        finished.notify_all();
    };
    std::vector<std::thread> threads;
    std::vector<size_t> here;  // tasks no thread could be made for run on this thread, after the others
    for (size_t i = 0; i < count; ++i) {
        try {
            threads.emplace_back(run, i);
        } catch (const std::system_error&) {
            here.push_back(i);
        }
    }
    for (size_t i : here)
        run(i);
    std::unique_lock<std::mutex> lock(mutex);
    while (done < count) {
        if (finished.wait_for(lock, std::chrono::milliseconds(pollMilliseconds), [&] { return done == count; })) break;
        if (cancelled.load()) continue;
        lock.unlock();
        const bool goOn = poll();
        if (!goOn) cancelled.store(true);
        lock.lock();
    }
    lock.unlock();
    for (std::thread& thread : threads)
        thread.join();
}

}  // namespace qvkpy
