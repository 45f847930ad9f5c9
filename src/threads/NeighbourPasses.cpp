/*
 * Backs off a waiting thread by a count its caller keeps.
 */
#include "threads/NeighbourPasses.h"

#include <sched.h>

namespace qvk {
namespace neighbour_passes {

void Idle(int32_t& spins) noexcept {
    // From 0, 127 calls keep the core; the 128th yields it.
    if (++spins < 128) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    } else {
        spins = 0;
        sched_yield();
    }
}

}  // namespace neighbour_passes
}  // namespace qvk
