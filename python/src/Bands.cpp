/*
 * Cuts the rows of a result into bands and runs indexed tasks on threads while the calling thread
 * polls for a stop. Workers and caller share a count of finished tasks under one mutex; the caller
 * joins the threads only once that count is complete, so the locals that workers hold by reference
 * outlive them.
 */
#include "Bands.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace qvkpy {

std::vector<QVKRect> SplitIntoBands(const QVKRect& target, int32_t threads, const KernelExtent& extent,
                                    int32_t tileWidth, int32_t tileHeight, int32_t bytesPerPixel, bool masked) {
    const int64_t height = int64_t{target.bottom} - target.top + 1;
    const int64_t count = std::max<int64_t>(
        1, std::min({int64_t{threads}, height,
                     int64_t{qvk::BandsWithinTileMemory(extent, tileWidth, tileHeight, bytesPerPixel, masked)}}));
    std::vector<QVKRect> bands;
    for (int64_t i = 0; i < count; ++i) {
        // Both edges come from the same rounded product, so bands meet without gap or overlap: 10
        // rows in 3 bands from row 0 give 0-2, 3-5 and 6-9.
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
        // poll() runs without the mutex, or workers that finish meanwhile would block on it until
        // poll() returns.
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
