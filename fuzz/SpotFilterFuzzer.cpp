// QVKSpotFilter driven by a fuzzed host: image sizes, colour models (invalid ones too), layouts, centres at
// either end of the 32-bit range, spot size, sharpness and darkening at and past their bounds, NaN and
// infinite, and the host's answer to every call. Any broken promise aborts; the sanitizers catch the rest.
#include "SpotFilterCase.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return qvkfuzz::RunInput<qvkfuzz::SpotCase>(data, size, qvkfuzz::RunSpotFilter);
}
