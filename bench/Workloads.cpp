#include "Workloads.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <thread>
#include <utility>

#include "BenchHost.h"

namespace qvkbench {

namespace {

constexpr int32_t kSizes[] = {1024, 4096};
constexpr int32_t kLargeSize = 4096;
constexpr float kSigmas[] = {1, 3, 8};

// Kept for the whole run: the inputs are made once, outside every timing.
struct StoredPixels {
    PixelBuffer buffer;
    Pixels pixels;
};

template <typename Fill>
const Pixels& Stored(std::map<std::pair<int32_t, int32_t>, std::unique_ptr<StoredPixels>>& store, int32_t model,
                     int32_t size, Fill fill) {
    auto& slot = store[{model, size}];
    if (!slot) {
        const int32_t rowBytes = BytesPerPixel(model) * size;
        slot = std::make_unique<StoredPixels>();
        slot->buffer = PixelBuffer(static_cast<size_t>(rowBytes) * static_cast<size_t>(size));
        slot->pixels = Pixels{size, size, rowBytes, slot->buffer.data()};
        fill(slot->pixels);
    }
    return slot->pixels;
}

std::string SigmaName(float sigma) {
    return "s" + std::to_string(static_cast<int>(sigma));
}

}  // namespace

const std::vector<Format>& Formats() {
    static const std::vector<Format> formats = {
        {"gray8", QVKModelGray8}, {"rgb8", QVKModelRgb8}, {"cmyk8", QVKModelCmyk8}, {"rgb16", QVKModelRgb16}};
    return formats;
}

int32_t KernelTaps(float sigma) {
    return 2 * static_cast<int32_t>(std::ceil(sigma * 2.5f)) + 1;
}

const Pixels& SourcePixels(int32_t model, int32_t size) {
    static std::map<std::pair<int32_t, int32_t>, std::unique_ptr<StoredPixels>> store;
    return Stored(store, model, size, [](const Pixels& p) {
        // xorshift: cheap, deterministic, and with every byte value, so 16-bit samples span their range.
        uint64_t state = 0x9E3779B97F4A7C15ull;
        const size_t bytes = static_cast<size_t>(p.rowBytes) * static_cast<size_t>(p.height);
        for (size_t i = 0; i < bytes; ++i) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            p.data[i] = static_cast<uint8_t>(state >> 32);
        }
    });
}

const Pixels& MaskPixels(int32_t size) {
    static std::map<std::pair<int32_t, int32_t>, std::unique_ptr<StoredPixels>> store;
    return Stored(store, 2, size, [](const Pixels& p) {
        const double half = p.width / 2.0;
        for (int32_t y = 0; y < p.height; ++y)
            for (int32_t x = 0; x < p.width; ++x) {
                const double r = std::hypot(x + 0.5 - half, y + 0.5 - half) / half;
                const double opacity = std::clamp((0.9 - r) * 4.0, 0.0, 1.0);
                p.data[int64_t{p.rowBytes} * y + x] = static_cast<uint8_t>(std::lround(opacity * 255));
            }
    });
}

std::string BlurCase::Name() const {
    return "blur/" + std::to_string(size) + "/" + format.name + "/" + SigmaName(sigma) + "/" +
           (masked ? "masked" : "plain");
}

std::string SpotCase::Name() const {
    if (threads > 1) {
        SpotCase single = *this;
        single.threads = 1;
        return "spot-mt/" + single.Name().substr(5) + "/t" + std::to_string(threads);
    }
    return "spot/" + std::to_string(size) + "/" + format.name + "/" + std::to_string(static_cast<int>(spotSize)) + "-" +
           std::to_string(static_cast<int>(sharpness)) + "/" + (darkening ? "dark" : "nodark");
}

std::string BandCase::Name() const {
    return "blur-mt/" + std::to_string(size) + "/" + format.name + "/" + SigmaName(sigma) + (masked ? "/masked" : "") +
           "/t" + std::to_string(threads);
}

std::vector<BlurCase> BlurCases() {
    std::vector<BlurCase> cases;
    for (int32_t size : kSizes)
        for (const Format& format : Formats())
            for (float sigma : kSigmas)
                for (bool masked : {false, true})
                    cases.push_back({size, format, sigma, masked});
    return cases;
}

std::vector<SpotCase> SpotCases() {
    std::vector<SpotCase> cases;
    for (const Format& format : Formats())
        for (double spotSize : {20.0, 260.0})
            for (bool darkening : {false, true})
                cases.push_back({1024, format, spotSize, 1.0, darkening});
    // A large image takes tens of seconds on the straightforward path, so only gray and RGB without the
    // darkening (a single pass over the image, measured at the small size) are run at that size.
    for (const Format& format : {Formats()[0], Formats()[1]})
        for (double spotSize : {20.0, 260.0})
            cases.push_back({kLargeSize, format, spotSize, 1.0, false});
    return cases;
}

std::vector<BandCase> BandCases() {
    const int32_t threads = static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency()));
    std::vector<BandCase> cases;
    for (const Format& format : Formats())
        if (format.model != QVKModelCmyk8) cases.push_back({kLargeSize, format, 3, threads});
    cases.push_back({kLargeSize, Formats()[1], 8, threads});
    cases.push_back({kLargeSize, Formats()[1], 3, threads, true});
    return cases;
}

std::vector<SpotCase> SpotThreadCases() {
    const int32_t threads = static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency()));
    std::vector<SpotCase> cases;
    for (int32_t size : {1024, kLargeSize})
        for (const Format& format : {Formats()[0], Formats()[1]})
            cases.push_back({size, format, 20.0, 1.0, false, threads});
    return cases;
}

bool InCrossSection(const BlurCase& blurCase) {
    return blurCase.size < kLargeSize || blurCase.sigma == 3;
}

bool InCrossSection(const SpotCase& spotCase) {
    return spotCase.size < kLargeSize && !spotCase.darkening;
}

// Wall time throughout: the libvips pipeline computes on a worker thread, and the band benchmarks on many,
// so the calling thread's CPU time would say nothing. Every benchmark is repeated and reported by its
// fastest repetition (the "max" statistic of the Mpix/s counter): on a shared machine other work only ever
// slows a repetition down, so the fastest one is the closest to what the code itself costs, and every
// implementation is measured alike.
void ConfigureRepetitions(benchmark::internal::Benchmark* benchmark, double minTime, int repetitions) {
    benchmark->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(minTime)->Repetitions(repetitions);
    benchmark->ReportAggregatesOnly(true)->ComputeStatistics(
        "max", [](const std::vector<double>& values) { return *std::max_element(values.begin(), values.end()); });
}

void ConfigureForSize(benchmark::internal::Benchmark* benchmark, int32_t size) {
    if (size >= kLargeSize) {
        ConfigureRepetitions(benchmark, 0.3, 5);
    } else {
        ConfigureRepetitions(benchmark, 0.2, 5);
    }
}

void ConfigureForThreads(benchmark::internal::Benchmark* benchmark) {
    ConfigureRepetitions(benchmark, 0.3, 3);
}

void CountPixels(benchmark::State& state, int64_t pixelsPerIteration) {
    state.counters["Mpix/s"] = benchmark::Counter(static_cast<double>(pixelsPerIteration) / 1e6,
                                                  benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace qvkbench
