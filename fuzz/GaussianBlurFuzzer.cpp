// QVKGaussianBlur driven by a fuzzed host: image sizes, colour models (invalid ones too), layouts, masks
// and their bounds and ownership, rectangles and limits at either end of the 32-bit range, tile sizes,
// sigma and kernel size including NaN, infinite and huge values, and the host's answer to every call. Any
// broken promise aborts; the sanitizers catch the rest.
#include "GaussianBlurCase.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return qvkfuzz::RunInput<qvkfuzz::BlurCase>(data, size, qvkfuzz::RunBlur);
}
