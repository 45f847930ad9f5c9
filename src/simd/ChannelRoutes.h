// Compile-time tables of the channel permutes of the float lanes (simd/Lanes*.h).
#ifndef QVK_SIMD_CHANNEL_ROUTES_H
#define QVK_SIMD_CHANNEL_ROUTES_H

namespace qvk {

// The lanes of the vector targets' channel permutes, kChannels vectors of kLanes pixels either way: lane l of
// plane c holds sample l * kChannels + c of the interleaved vectors, and lane l of sample vector v holds
// element (v * kLanes + l) / kChannels of plane (v * kLanes + l) % kChannels. Each route is told, for each of
// its lanes, the source vector and element it takes: `Take(lane, source, element)`; the tables are built
// at compile time.
template <int kLanes, int kChannels, class Route>
struct ChannelRoutes {
    Route planes[kChannels];
    Route samples[kChannels];
    constexpr ChannelRoutes() {
        for (int i = 0; i < kChannels * kLanes; ++i) {
            planes[i % kChannels].Take(i / kChannels, i / kLanes, i % kLanes);
            samples[i / kLanes].Take(i % kLanes, i % kChannels, i / kChannels);
        }
    }
};

}  // namespace qvk

#endif
