#include "threads/NeighbourPasses.h"

#include <sched.h>

namespace qvk {
namespace neighbour_passes {

void AwaitPasses(const std::atomic<int32_t>& done, int32_t passes) noexcept {
    // Usually done already; otherwise a neighbour is in the middle of its band. A short spin, then the core
    // goes to whoever else is runnable, the neighbour perhaps.
    for (int32_t spin = 0; done.load(std::memory_order_acquire) < passes; ++spin) {
        if (spin < 128) {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        } else {
            sched_yield();
        }
    }
}

}  // namespace neighbour_passes
}  // namespace qvk
