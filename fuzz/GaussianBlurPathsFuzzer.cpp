// The fuzzed blur request of GaussianBlurFuzzer on every execution path: the plain kernels and each
// instruction-set path this CPU runs must give the same pixels, mask, result rectangle and host calls.
#include "GaussianBlurCase.h"
#include "SamePaths.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return qvkfuzz::RunInput<qvkfuzz::BlurCase>(data, size, [](const qvkfuzz::BlurCase& c, qvkfuzz::FuzzInput& faults) {
        qvkfuzz::RunOnEveryPath(c, faults, qvkfuzz::CallBlur);
    });
}
