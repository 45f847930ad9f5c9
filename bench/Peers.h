// Other libraries' Gaussian blurs, run in the same binary and the same run as the engine, on the same pixels
// and with kernels of the same number of taps. Each is compiled in only when CMake found the library.
#ifndef QVK_BENCH_PEERS_H
#define QVK_BENCH_PEERS_H

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Workloads.h"

namespace qvkbench {

struct BlurPeer {
    std::string name;     // the implementation column of the report
    std::string version;  // recorded in the run's context
    // Blurs `source` (colour model `model`) into an image of its size with a kernel of KernelTaps(sigma)
    // taps, on `threads` threads.
    void (*blur)(benchmark::State& state, const Pixels& source, int32_t model, float sigma, int32_t threads);
};

// The peers this build has. `program` is argv[0], which some libraries want at start-up.
std::vector<BlurPeer> BlurPeers(const char* program);

#ifdef QVK_BENCH_WITH_OPENCV
BlurPeer OpenCVPeer();
#endif
#ifdef QVK_BENCH_WITH_VIPS
// Fails (null blur) when the library does not start.
BlurPeer VipsPeer(const char* program);
#endif

}  // namespace qvkbench

#endif
