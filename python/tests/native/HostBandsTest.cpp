// The module's host without the interpreter: bands of one blur on threads of their own give the bytes of
// one call, a cancel from the calling thread stops every band, and no host image outlives its store. Run
// under ThreadSanitizer too, where the interpreter could not be.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ArrayHost.h"
#include "Bands.h"
#include "Engine.h"

namespace qvkpy {
namespace {

std::string libraryPath;

constexpr int32_t kRgb8 = 3;
constexpr float kSigma = 2.5f;

struct Blurred {
    std::vector<uint8_t> pixels, mask;
    std::vector<std::string> failures;
};

// Blurs a noise image with its mask in `threads` bands; `poll` is the calling thread's check.
Blurred BlurInBands(int32_t width, int32_t height, int32_t threads, const std::function<bool()>& poll) {
    std::mt19937 random(7);
    std::vector<uint8_t> source(static_cast<size_t>(width) * height * 3), mask(static_cast<size_t>(width) * height);
    for (uint8_t& sample : source)
        sample = static_cast<uint8_t>(random());
    for (uint8_t& alpha : mask)
        alpha = static_cast<uint8_t>(random() % 3 == 0 ? 0 : random());

    const Engine engine(libraryPath);
    const KernelExtent extent = KernelExtentOf(kSigma, 0);
    const QVKRect whole{0, width - 1, 0, height - 1};
    Blurred out;
    out.pixels.assign(source.size(), 0);
    out.mask.assign(mask.size(), 0);
    {
        ImageStore store;
        const QVKImageHandle sourceHandle =
            store.AddSource(kRgb8, width, height, {source.data(), width * 3}, {mask.data(), width});
        const std::vector<QVKRect> bands = SplitIntoBands(whole, threads, extent, 64, 32, 3, true);
        std::atomic<bool> cancelled{false};
        std::vector<std::unique_ptr<ArrayHost>> hosts;
        for (const QVKRect& band : bands) {
            const size_t row = static_cast<size_t>(band.top) * width;
            ResultRows result{kRgb8,
                              width,
                              band.bottom - band.top + 1,
                              {out.pixels.data() + row * 3, width * 3},
                              {out.mask.data() + row, width}};
            hosts.push_back(std::make_unique<ArrayHost>(store, result, 64, 32, cancelled));
        }
        std::vector<QVKImageHandle> results(bands.size(), nullptr);
        std::vector<QVKRect> resultRects = bands;
        RunOnThreads(
            bands.size(),
            [&](size_t i) {
                if (!engine.GaussianBlur()(hosts[i].get(), sourceHandle, whole, results[i], resultRects[i], kSigma, 0,
                                           false)) {
                    results[i] = nullptr;
                }
            },
            poll, cancelled, 1);
        for (size_t i = 0; i < bands.size(); ++i) {
            out.failures.push_back(results[i] == nullptr ? hosts[i]->Failure() : "");
            if (results[i] != nullptr) store.Release(results[i]);
        }
    }
    EXPECT_EQ(LiveImages(), 0);
    return out;
}

TEST(HostBands, EveryBandCountGivesTheBytesOfOneCall) {
    const auto goOn = [] { return true; };
    const Blurred one = BlurInBands(173, 121, 1, goOn);
    EXPECT_EQ(one.failures, std::vector<std::string>{""});
    for (int32_t threads : {2, 5, 16, 121}) {
        const Blurred bands = BlurInBands(173, 121, threads, goOn);
        EXPECT_EQ(bands.pixels, one.pixels) << threads << " bands";
        EXPECT_EQ(bands.mask, one.mask) << threads << " bands";
        for (const std::string& failure : bands.failures)
            EXPECT_EQ(failure, "");
    }
}

TEST(HostBands, ACancelFromTheCallingThreadStopsEveryBandThatWasStillRunning) {
    // Cancelled at the first poll: each band either had finished already or fails as cancelled.
    const Blurred cancelled = BlurInBands(1500, 1200, 8, [] { return false; });
    size_t stopped = 0;
    for (const std::string& failure : cancelled.failures) {
        EXPECT_TRUE(failure.empty() || failure == "cancelled") << failure;
        stopped += failure == "cancelled";
    }
    EXPECT_GT(stopped, 0u);
}

}  // namespace
}  // namespace qvkpy

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s LIBRARY\n", argv[0]);
        return 2;
    }
    qvkpy::libraryPath = argv[1];
    return RUN_ALL_TESTS();
}
