// Loads, calls and unloads the library again and again, as a plugin host that opens a document, filters and
// closes the plugin does: every round gives the first round's bytes, and after each dlclose the library's
// worker threads are gone with its code, so nothing runs code that is no longer mapped.

#include <cstdio>
#include <vector>

#include "DlopenLibrary.h"
#include "ProcessThreads.h"
#include "TestHost.h"

namespace {

constexpr int32_t kRounds = 12;

int Fail(int round, const char* what) {
    std::fprintf(stderr, "reload host, round %d: %s\n", round, what);
    return 1;
}

// Both filters on images large enough to share their work out; the two results one after the other.
bool FilterOnce(void* library, std::vector<uint8_t>& pixels) {
    auto spotFilter = qvktest::Resolve<qvktest::SpotFilterFunction>(library, qvktest::kSpotFilterSymbol);
    auto blur = qvktest::Resolve<qvktest::GaussianBlurFunction>(library, qvktest::kGaussianBlurSymbol);
    qvktest::TestHost host;
    const QVKImageHandle source = host.AddImage(3, 400, 300);
    host.FillRandom(source, 5);

    QVKImageHandle spotResult = nullptr;
    if (!spotFilter(&host, source, spotResult, 150, 120, 20, 1, true, 30)) return false;
    QVKImageHandle blurResult = nullptr;
    QVKRect resultRect{0, -1, 0, -1};
    if (!blur(&host, source, QVKRect{0, 399, 0, 299}, blurResult, resultRect, 3.0f, 0, false)) return false;
    pixels = host.Pixels(spotResult);
    const std::vector<uint8_t> blurred = host.Pixels(blurResult);
    pixels.insert(pixels.end(), blurred.begin(), blurred.end());
    host.ReleaseByHost(spotResult);
    host.ReleaseByHost(blurResult);
    return host.Violations().empty() && host.LiveCreatedImages() == 0;
}

}  // namespace

int main(int argc, char** argv) {
    // A sanitizer's runtime may start a thread of its own along the way: what counts is that the threads of a
    // loaded library are gone after its dlclose, and that no round leaves any behind.
    std::vector<uint8_t> first;
    int32_t threadsAfterFirstUnload = 0;
    for (int round = 0; round < kRounds; ++round) {
        void* library = qvktest::OpenLibrary(argc, argv);
        std::vector<uint8_t> pixels;
        if (!FilterOnce(library, pixels)) return Fail(round, "a call failed or left images behind");
        if (round == 0) first = pixels;
        if (pixels != first) return Fail(round, "the bytes differ from the first round's");
        const int32_t threadsLoaded = qvktest::ThreadsOfThisProcess();
        if (dlclose(library) != 0) return Fail(round, "dlclose failed");
        const int32_t threadsUnloaded = qvktest::ThreadsOfThisProcess();
        if (round == 0) threadsAfterFirstUnload = threadsUnloaded;
        if (threadsUnloaded != threadsAfterFirstUnload) return Fail(round, "threads outlived an unloaded library");
        // The pool's size follows the affinity mask and QVK_THREADS, and its threads go with the library.
        if (threadsLoaded - threadsUnloaded != qvktest::ExpectedEngineWorkers()) {
            std::fprintf(stderr, "%d threads while loaded, %d after unloading, %d workers expected\n", threadsLoaded,
                         threadsUnloaded, qvktest::ExpectedEngineWorkers());
            return Fail(round, "the library's worker threads were not as many as the CPUs and QVK_THREADS say");
        }
    }
    std::printf("loaded, called and unloaded %d times\n", kRounds);
    return 0;
}
