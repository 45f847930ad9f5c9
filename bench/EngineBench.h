// The engine's benchmark bodies: every call goes through the public exports with a BenchHost.
#ifndef QVK_BENCH_ENGINE_BENCH_H
#define QVK_BENCH_ENGINE_BENCH_H

#include <benchmark/benchmark.h>

#include "EngineVariants.h"
#include "Workloads.h"

namespace qvkbench {

// One QVKGaussianBlur of the whole image, the result limited to the image (so it has the size of every
// peer's output).
void EngineBlur(benchmark::State& state, const BlurCase& blurCase, const EngineVariant& variant);

// One QVKSpotFilter of the whole image about its centre.
void EngineSpot(benchmark::State& state, const SpotCase& spotCase, const EngineVariant& variant);

// The blur split into `threads` horizontal bands, as the command-line host does it: one thread and one
// QVKGaussianBlur per band, each with the whole image as `rect` and its band as the `resultRect` limit,
// writing straight into its band of one shared result.
void EngineBands(benchmark::State& state, const BandCase& bandCase);

}  // namespace qvkbench

#endif
