// The one rule of the fault sweeps: which faults a host call can be answered with, and after which of them a
// filter call can still succeed. Every test that fails each host call of a run in turn asks these.
#ifndef QVK_TEST_FAULT_SWEEP_H
#define QVK_TEST_FAULT_SWEEP_H

#include <cstddef>
#include <vector>

#include "TestHost.h"

namespace qvktest {

// Whether `fault` can answer `call`: the faults of CreateImage answer nothing else.
bool FaultApplies(const Fault& fault, const HostCall& call);

// Whether a filter call can still succeed after `fault` answered `call`. ReleaseImage's answer is ignored,
// and 1 means "not provided" where the engine can do without the host: it copies the pixels itself, blurs
// without a mask, and reports no progress (only the first report may switch it off; every report after it
// is at position 1 or more). An image created without a handle needs none when it is a working image, or
// when it is the result (`resultCreate`) and no blurred mask must be attached to it (`resultNeedsHandle`).
bool FilterGoesOnAfter(const HostCall& call, const Fault& fault, bool resultCreate = false,
                       bool resultNeedsHandle = false);

// Calls body(index, fault) for each call of `calls` in order, with each of `faults` that can answer it.
template <typename Body>
void ForEachFaultPosition(const std::vector<HostCall>& calls, const std::vector<Fault>& faults, Body&& body) {
    for (size_t index = 0; index < calls.size(); ++index) {
        for (const Fault& fault : faults) {
            if (FaultApplies(fault, calls[index])) body(index, fault);
        }
    }
}

}  // namespace qvktest

#endif
