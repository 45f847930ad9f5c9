// Calls on many host threads at once: sixteen threads, each with its own host, run different blurs and spot
// filters while another thread keeps installing and removing the process-wide default services. Every
// result equals that of the same call run alone. Meant to run under ThreadSanitizer too; no timing is
// asserted, the threads only start together.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Scenario.h"

namespace {

using qvkreliability::Call;
using qvkreliability::Filter;
using qvkreliability::Mask;
using qvkreliability::Scenario;
using qvktest::Layout;

// Each row gives name, filter, model, width, height, source layout, host copy, progress, tile
// width and height, mask, mask release, darkening, sigma and kernel size; values left off the end
// take Scenario's defaults. The row's index is also its thread's index, and index + 1 its seed.
const Scenario kJobs[] = {
    {"blur gray", Filter::Blur, 1, 31, 17, {}, true, true, 8, 8},
    {"blur RGB 16 bottom-up", Filter::Blur, 7, 19, 23, {2, true}, false, true, 5, 9},
    {"masked blur CMYK", Filter::Blur, 5, 25, 12, {}, true, true, 7, 7, Mask::Owned},
    {"masked blur gray 16", Filter::Blur, 6, 14, 29, {1}, false, false, 256, 256, Mask::NotOwned, true},
    {"blur even kernel", Filter::Blur, 3, 22, 15, {}, false, true, 6, 11, Mask::None, false, false, 2.3f, 8},
    {"masked blur RGB", Filter::Blur, 3, 18, 18, {0, true}, true, true, 4, 16, Mask::Owned, true},
    {"blur CMYK 16", Filter::Blur, 8, 12, 10, {}, true, false, 3, 3, Mask::None, false, false, 0.7f},
    {"blur wide sigma", Filter::Blur, 1, 40, 8, {3}, false, true, 32, 4, Mask::None, false, false, 4.0f},
    {"spot RGB darkening", Filter::Spot, 3, 27, 19, {}, true, true, 256, 256, Mask::None, false, true},
    {"spot gray 16", Filter::Spot, 6, 33, 14, {}, false, false},
    {"spot CMYK darkening", Filter::Spot, 5, 16, 21, {1, true}, false, true, 256, 256, Mask::None, false, true},
    {"spot lightness", Filter::Spot, 4, 20, 20, {}, true, true, 256, 256, Mask::None, false, true},
    {"spot RGB 16", Filter::Spot, 7, 13, 26, {2}, true, false},
    {"spot CMYK 16 darkening", Filter::Spot, 8, 24, 11, {0, true}, false, true, 256, 256, Mask::None, false, true},
    {"spot gray", Filter::Spot, 1, 45, 9, {}, true, true},
    {"spot mask model", Filter::Spot, 2, 17, 17, {}, false, false, 256, 256, Mask::None, false, true},
};
constexpr int kRounds = 4;

// Holds copies, so a result can be compared after the Call that made it, and that Call's host, are
// gone. The pixels stay empty when the call failed.
struct Outcome {
    bool ok = false;
    std::vector<uint8_t> pixels;
    std::vector<std::string> broken;
};

// Builds a fresh Call each time, so the threads can run this at once too. The same job and seed
// must give the same pixels, which is what makes the later comparison valid.
Outcome RunAlone(const Scenario& job, uint32_t seed) {
    Call c(job, seed);
    Outcome outcome;
    outcome.ok = c.Run();
    if (outcome.ok) outcome.pixels = c.ResultPixels();
    outcome.broken = c.BrokenPromises();
    return outcome;
}

TEST(Concurrency, SixteenHostThreadsAndADefaultInstaller) {
    constexpr size_t kThreads = std::size(kJobs);
    static_assert(kThreads == 16);
    // The reference results are made before any thread starts, so a failed assertion here returns
    // with no thread left to join.
    std::vector<Outcome> alone;
    for (size_t t = 0; t < kThreads; ++t) {
        alone.push_back(RunAlone(kJobs[t], static_cast<uint32_t>(t + 1)));
        ASSERT_TRUE(alone.back().ok) << kJobs[t].name;
    }

    std::atomic<size_t> ready{0};
    std::atomic<bool> go{false};
    std::atomic<size_t> finished{0};
    // Each thread reports in and then spins until the main thread sets go, so none begins its work
    // while others are still being created.
    const auto startTogether = [&] {
        ++ready;
        while (!go.load())
            std::this_thread::yield();
    };

    // Calls that pass no services use whatever default is installed at that moment: either of two objects
    // that provide nothing, or the built-in one. All of them fail the call the same way.
    CQVKClientServices providesNothing[2];
    std::atomic<int64_t> installs{0};
    std::thread installer([&] {
        startTogether();
        for (int64_t i = 0; finished.load() < kThreads; ++i) {
            // The installs cycle: i = 0 and 1 install the two objects, 2 passes null for the
            // built-in default, and 3 starts over with the first object.
            QVKInitializeDefaultClientServices(i % 3 == 2 ? nullptr : &providesNothing[i % 3]);
            ++installs;
        }
        // Ends on the built-in default, so no pointer to the local providesNothing stays installed
        // once the test returns.
        QVKInitializeDefaultClientServices(nullptr);
    });

    // Sized before the threads start, and thread t writes only element t, so neither vector needs
    // a lock.
    std::vector<std::vector<Outcome>> together(kThreads);
    std::vector<int> defaultCallsSucceeded(kThreads, 0);
    std::vector<std::thread> workers;
    for (size_t t = 0; t < kThreads; ++t) {
        workers.emplace_back([&, t] {
            startTogether();
            for (int round = 0; round < kRounds; ++round) {
                together[t].push_back(RunAlone(kJobs[t], static_cast<uint32_t>(t + 1)));
                QVKImageHandle result = nullptr;
                QVKRect resultRect{0, -1, 0, -1};
                // The || adds 0 or 1 a round, and the spot filter runs only after the blur has
                // answered false.
                defaultCallsSucceeded[t] += QVKGaussianBlur(nullptr, reinterpret_cast<QVKImageHandle>(uintptr_t{1}),
                                                            QVKRect{0, 3, 0, 3}, result, resultRect, 1.0f, 0, false) ||
                                            QVKSpotFilter(nullptr, reinterpret_cast<QVKImageHandle>(uintptr_t{1}),
                                                          result, 0, 0, 20, 1, false, 0);
            }
            ++finished;
        });
    }
    // Waits for 17 threads: the sixteen workers and the installer.
    while (ready.load() < kThreads + 1)
        std::this_thread::yield();
    go = true;
    for (std::thread& worker : workers)
        worker.join();
    // The installer's loop ends once finished reaches 16, so this join follows the workers'. After
    // it the results are read by this thread alone.
    installer.join();

    EXPECT_GT(installs.load(), 0);
    for (size_t t = 0; t < kThreads; ++t) {
        SCOPED_TRACE(kJobs[t].name);
        EXPECT_EQ(defaultCallsSucceeded[t], 0) << "no installed default provides anything";
        ASSERT_EQ(together[t].size(), static_cast<size_t>(kRounds));
        for (const Outcome& outcome : together[t]) {
            EXPECT_TRUE(outcome.ok);
            EXPECT_EQ(outcome.broken, std::vector<std::string>{});
            EXPECT_EQ(outcome.pixels, alone[t].pixels);
        }
    }
}

}  // namespace
