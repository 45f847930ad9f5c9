/*
 * Runs the engine's filters inside Google Benchmark loops. Hosts, sources and masks are set up
 * before the loop; each iteration makes the filter call and hands the result back, so its buffer
 * serves the next one. EngineBlur and EngineSpot make one call per iteration under a chosen
 * variant, while EngineBands starts one thread per band, each with its own host, and joins them
 * all before the iteration ends.
 */
#include "EngineBench.h"

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "BenchHost.h"
#include "QVKFilters.h"

namespace qvkbench {

namespace {

// Edges are inclusive, in the order left, right, top, bottom: size 100 gives 0 to 99 both ways.
QVKRect WholeImage(int32_t size) {
    return QVKRect{0, size - 1, 0, size - 1};
}

// Each factor is widened first: 40000 by 40000 pixels of 8 bytes is 12.8 billion, far beyond 32
// bits.
size_t ImageBytes(int32_t model, int32_t size) {
    return static_cast<size_t>(BytesPerPixel(model)) * static_cast<size_t>(size) * static_cast<size_t>(size);
}

// A host that holds a case's source and has buffers for `images` images of its size ready.
struct HostWithSource {
    BenchHost host;
    QVKImageHandle source;
    HostWithSource(int32_t model, int32_t size, int images) {
        const Pixels& pixels = SourcePixels(model, size);
        source = host.WrapImage(model, size, size, pixels.data, pixels.rowBytes);
        for (int i = 0; i < images; ++i)
            host.Reserve(ImageBytes(model, size));
    }
};

}  // namespace

void EngineBlur(benchmark::State& state, const BlurCase& blurCase, const EngineVariant& variant) {
    const int32_t size = blurCase.size;
    HostWithSource setup(blurCase.format.model, size, 1);
    BenchHost& host = setup.host;
    host.provideCopy = variant.hostCopies;
    host.workingImagesWithoutHandles = variant.workingImagesWithoutHandles;
    if (blurCase.masked) {
        const Pixels& mask = MaskPixels(size);
        host.SetMask(setup.source, host.WrapImage(2, size, size, mask.data, mask.rowBytes), WholeImage(size));
        host.Reserve(ImageBytes(2, size));
    }
    // Its destructor restores the engine's own choice on the early return after a failure too.
    SelectedVariant selected(variant);
    const QVKRect rect = WholeImage(size);
    for (auto _ : state) {
        QVKImageHandle result = nullptr;
        // Set afresh for each call, since it is passed by reference as the limit on the result.
        QVKRect resultRect = rect;
        if (!QVKGaussianBlur(&host, setup.source, rect, result, resultRect, blurCase.sigma, 0, false))
            return state.SkipWithError("QVKGaussianBlur failed");
        host.ReleaseResult(result);
    }
    CountPixels(state, int64_t{size} * size);
}

void EngineSpot(benchmark::State& state, const SpotCase& spotCase, const EngineVariant& variant) {
    const int32_t size = spotCase.size;
    // Two working images and the result, all of the source's size.
    HostWithSource setup(spotCase.format.model, size, 3);
    BenchHost& host = setup.host;
    host.provideCopy = variant.hostCopies;
    SelectedVariant selected(variant);
    for (auto _ : state) {
        QVKImageHandle result = nullptr;
        if (!QVKSpotFilter(&host, setup.source, result, size / 2, size / 2, spotCase.spotSize, spotCase.sharpness,
                           spotCase.darkening, kSpotDarkening))
            return state.SkipWithError("QVKSpotFilter failed");
        host.ReleaseResult(result);
    }
    CountPixels(state, int64_t{size} * size);
}

void EngineBands(benchmark::State& state, const BandCase& bandCase) {
    const int32_t size = bandCase.size;
    const int32_t model = bandCase.format.model;
    const int32_t threads = bandCase.threads;
    const int32_t rowBytes = BytesPerPixel(model) * size;
    PixelBuffer result(ImageBytes(model, size));
    // A host per thread: a host object serves one thread, as the command-line host's do, and leaves the
    // region copies to the engine, as they do.
    std::vector<std::unique_ptr<HostWithSource>> hosts;
    for (int32_t i = 0; i < threads; ++i) {
        hosts.push_back(std::make_unique<HostWithSource>(model, size, 0));
        hosts.back()->host.provideCopy = false;
    }
    const QVKRect rect = WholeImage(size);
    // Atomic because several workers may increment it at once.
    std::atomic<int32_t> failures{0};
    for (auto _ : state) {
        // Starting and joining the threads is part of each iteration.
        std::vector<std::thread> workers;
        for (int32_t i = 0; i < threads; ++i) {
            // i is captured by value because the loop changes it while earlier workers still run.
            workers.emplace_back([&, i] {
                // Neighbouring bands meet without gap or overlap: 1000 rows on 3 threads give
                // 0-332, 333-665 and 666-999.
                const int32_t top = static_cast<int32_t>(int64_t{size} * i / threads);
                const int32_t bottom = static_cast<int32_t>(int64_t{size} * (i + 1) / threads) - 1;
                BenchHost& host = hosts[i]->host;
                // Needed in every iteration, since CreateImage uses up the placement. The pointer
                // is to row `top` because the band's own rows count from 0.
                host.PlaceNextResult(result.data() + int64_t{rowBytes} * top, rowBytes);
                QVKImageHandle band = nullptr;
                QVKRect bandRect{0, size - 1, top, bottom};
                if (QVKGaussianBlur(&host, hosts[i]->source, rect, band, bandRect, bandCase.sigma, 0, false))
                    host.ReleaseResult(band);
                else
                    ++failures;
            });
        }
        // All workers must be joined before the vector is destroyed, as destroying a joinable
        // std::thread terminates the program.
        for (auto& worker : workers)
            worker.join();
        if (failures != 0) return state.SkipWithError("QVKGaussianBlur failed on a band");
    }
    CountPixels(state, int64_t{size} * size);
}

}  // namespace qvkbench
