// The benchmark cases, shared by the engine and its peers so that every implementation sees the same
// sizes, pixel formats, kernels and input pixels.
//
// Benchmark names are "<filter>/<case...>/<implementation>"; the report groups the implementations of one
// case into one row, so every implementation of a case must use the same case name.
#ifndef QVK_BENCH_WORKLOADS_H
#define QVK_BENCH_WORKLOADS_H

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qvkbench {

struct Format {
    const char* name;
    int32_t model;  // the engine's colour model index
};
// gray 8, RGB 8, CMYK 8, RGB 16.
const std::vector<Format>& Formats();

// Taps of the engine's automatic kernel: 2 * ceil(2.5 sigma) + 1, the product and ceiling in single
// precision as the engine takes them.
int32_t KernelTaps(float sigma);

// Pixels that every implementation of a case reads: tightly packed rows, made once and kept for the run.
struct Pixels {
    int32_t width = 0, height = 0, rowBytes = 0;
    uint8_t* data = nullptr;
};
// Pseudo-random samples of the format (the filters' cost does not depend on the values).
const Pixels& SourcePixels(int32_t model, int32_t size);
// A soft-edged disc: about a third opaque, a third in a ramp and a third transparent, so that the masked
// blur meets every kind of mask value.
const Pixels& MaskPixels(int32_t size);

struct BlurCase {
    int32_t size;
    Format format;
    float sigma;
    bool masked;
    std::string Name() const;
};
struct SpotCase {
    int32_t size;
    Format format;
    double spotSize, sharpness;
    bool darkening;
    int32_t threads = 1;  // above 1: one call on the engine's pool of that many threads
    std::string Name() const;
};
// A blur split into horizontal bands, one thread and one engine call per band.
struct BandCase {
    int32_t size;
    Format format;
    float sigma;
    int32_t threads;
    bool masked = false;  // the source carries a transparency mask; run only as one call of the engine
    std::string Name() const;
};

std::vector<BlurCase> BlurCases();
std::vector<SpotCase> SpotCases();
std::vector<BandCase> BandCases();
// Single spot-filter calls on every thread of the engine's pool.
std::vector<SpotCase> SpotThreadCases();

// The cases that a slow path (the straightforward one takes seconds per large call) runs: every small
// blur, the large blurs at sigma 3, and the small spot filters without darkening. The targets' cases are
// among them.
bool InCrossSection(const BlurCase& blurCase);
bool InCrossSection(const SpotCase& spotCase);

// The darkening of the spot cases that darken.
constexpr double kSpotDarkening = 50;

// Timing and repetitions for a case of this image size, each reported by its fastest repetition: the
// large images take seconds a call on the straightforward path, so their repetitions are shorter.
void ConfigureForSize(benchmark::internal::Benchmark* benchmark, int32_t size);
// The many-thread runs are short but noisy (other work on the machine shows at once): repeated at any size.
void ConfigureForThreads(benchmark::internal::Benchmark* benchmark);

// The "Mpix/s" counter: output pixels per second of wall time, in millions.
void CountPixels(benchmark::State& state, int64_t pixelsPerIteration);

// Registers `body` under "<caseName>/<implementation>" with the timing of `size`, or of the many-thread runs
// when `threads` is above 1.
template <typename Body>
void Register(const std::string& caseName, const std::string& implementation, int32_t size, int32_t threads,
              Body body) {
    auto* b = benchmark::RegisterBenchmark((caseName + "/" + implementation).c_str(), body);
    if (threads > 1)
        ConfigureForThreads(b);
    else
        ConfigureForSize(b, size);
}

}  // namespace qvkbench

#endif
