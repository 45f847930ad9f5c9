// A library with the engine's exports whose filters fail every call (QVK_STAND_IN_HAS_FILTERS), or which has
// only the set-up export, like a build from before the filters.
#include "QVKFilters.h"

void QVKInitializeDefaultClientServices(CQVKClientServices*) {}

#ifdef QVK_STAND_IN_HAS_FILTERS
bool QVKGaussianBlur(CQVKClientServices*, QVKImageHandle, const QVKRect&, QVKImageHandle& resultImage, QVKRect&, float,
                     int32_t, bool) {
    resultImage = nullptr;
    return false;
}

bool QVKSpotFilter(CQVKClientServices*, QVKImageHandle, QVKImageHandle&, int32_t, int32_t, double, double, bool,
                   double) {
    return false;
}
#endif
