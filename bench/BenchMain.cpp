// The filter benchmarks: for every case the engine's variants and then each peer, registered one after
// another, so that the implementations of a case run back to back in the same conditions.
#include <benchmark/benchmark.h>

#include <string>

#include "EngineBench.h"
#include "Peers.h"

namespace qvkbench {

namespace {

void RegisterAll(const std::vector<BlurPeer>& peers) {
    for (const BlurCase& c : BlurCases()) {
        for (const EngineVariant& variant : EngineVariants())
            if (variant.everyCase || InCrossSection(c))
                Register(c.Name(), variant.name, c.size, 1,
                         [c, variant](benchmark::State& state) { EngineBlur(state, c, variant); });
        // The peers have no mask-weighted blur.
        if (c.masked) continue;
        for (const BlurPeer& peer : peers)
            Register(c.Name(), peer.name, c.size, 1, [c, peer](benchmark::State& state) {
                peer.blur(state, SourcePixels(c.format.model, c.size), c.format.model, c.sigma, 1);
            });
    }
    for (const SpotCase& c : SpotCases())
        for (const EngineVariant& variant : EngineVariants())
            if (variant.everyCase || InCrossSection(c))
                Register(c.Name(), variant.name, c.size, 1,
                         [c, variant](benchmark::State& state) { EngineSpot(state, c, variant); });
    for (const SpotCase& c : SpotThreadCases())
        Register(c.Name(), "engine", c.size, c.threads,
                 [c](benchmark::State& state) { EngineSpot(state, c, EngineOnAllThreads()); });
    for (const BandCase& c : BandCases()) {
        // One call on the engine's pool, and the command-line host's bands: a call per band on a thread each.
        const BlurCase whole{c.size, c.format, c.sigma, c.masked};
        Register(c.Name(), "engine", c.size, c.threads,
                 [whole](benchmark::State& state) { EngineBlur(state, whole, EngineOnAllThreads()); });
        Register(c.Name(), "engine-own-copy", c.size, c.threads,
                 [whole](benchmark::State& state) { EngineBlur(state, whole, EngineOnAllThreadsCopying()); });
        Register(c.Name(), "engine-direct", c.size, c.threads,
                 [whole](benchmark::State& state) { EngineBlur(state, whole, EngineOnAllThreadsDirect()); });
        // The command-line host's bands and the peers have no mask-weighted blur.
        if (c.masked) continue;
        Register(c.Name(), "engine-bands", c.size, c.threads, [c](benchmark::State& state) { EngineBands(state, c); });
        for (const BlurPeer& peer : peers)
            Register(c.Name(), peer.name, c.size, c.threads, [c, peer](benchmark::State& state) {
                peer.blur(state, SourcePixels(c.format.model, c.size), c.format.model, c.sigma, c.threads);
            });
    }
}

}  // namespace

}  // namespace qvkbench

int main(int argc, char** argv) {
    const std::vector<qvkbench::BlurPeer> peers = qvkbench::BlurPeers(argv[0]);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::AddCustomContext("compiler", QVK_BENCH_COMPILER);
    benchmark::AddCustomContext("engine_build", QVK_BENCH_BUILD_TYPE);
    for (const auto& peer : peers)
        benchmark::AddCustomContext("peer_" + peer.name, peer.version);
    qvkbench::RegisterAll(peers);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
