/*
 * Builds the list of compiled-in peers, OpenCV before libvips; it is empty when neither is built
 * in.
 */
#include "Peers.h"

namespace qvkbench {

std::vector<BlurPeer> BlurPeers([[maybe_unused]] const char* program) {
    std::vector<BlurPeer> peers;
#ifdef QVK_BENCH_WITH_OPENCV
    peers.push_back(OpenCVPeer());
#endif
#ifdef QVK_BENCH_WITH_VIPS
    BlurPeer vips = VipsPeer(program);
    // A null blur marks a failed libvips start, so every listed peer has a callable function.
    if (vips.blur != nullptr) peers.push_back(vips);
#endif
    return peers;
}

}  // namespace qvkbench
