// The fuzzed spot-filter request of SpotFilterFuzzer on every execution path: the plain kernels and each
// instruction-set path this CPU runs must give the same pixels and host calls.
#include "SamePaths.h"
#include "SpotFilterCase.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return qvkfuzz::RunInput<qvkfuzz::SpotCase>(data, size, [](const qvkfuzz::SpotCase& c, qvkfuzz::FuzzInput& faults) {
        qvkfuzz::RunOnEveryPath(c, faults, qvkfuzz::CallSpotFilter);
    });
}
