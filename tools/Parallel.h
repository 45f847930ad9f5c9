// Running independent pieces of work on several threads: the encoders compress strips and blocks this way.
#ifndef QVK_TOOL_PARALLEL_H
#define QVK_TOOL_PARALLEL_H

#include <atomic>
#include <exception>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace qvk {

// Calls work(i) for every i below count, on up to `threads` threads (this one included), each i once. The
// first exception thrown is rethrown here after every thread has stopped; the remaining pieces are skipped.
inline void ParallelFor(size_t count, int threads, const std::function<void(size_t)>& work) {
    std::atomic<size_t> next{0};
    std::exception_ptr failure;
    std::mutex failureLock;
    const auto run = [&]() {
        while (true) {
            const size_t i = next.fetch_add(1);
            if (i >= count) return;
            try {
                work(i);
            } catch (...) {
                std::lock_guard<std::mutex> lock(failureLock);
                if (!failure) failure = std::current_exception();
                next.store(count);
            }
        }
    };
    std::vector<std::thread> helpers;
    const size_t wanted = std::min<size_t>(count, threads > 1 ? static_cast<size_t>(threads) : 1);
    for (size_t i = 1; i < wanted; ++i) {
        try {
            helpers.emplace_back(run);
        } catch (const std::system_error&) {
            break;  // fewer threads: the work is the same
        }
    }
    run();
    for (std::thread& helper : helpers)
        helper.join();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace qvk

#endif
