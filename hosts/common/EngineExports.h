// The engine's three exports as a host that loads the library at run time finds them: the file name, the
// decorated (C++) names of the exports and their types. The hosts never link the library, so one build of a
// host drives any build of the engine; a change of the public signatures changes these names.
#ifndef QVK_HOSTS_ENGINE_EXPORTS_H
#define QVK_HOSTS_ENGINE_EXPORTS_H

#include <cstdint>

#include "QVKFilters.h"

namespace qvk {

using InitializeFunction = void (*)(CQVKClientServices*);
using GaussianBlurFunction = bool (*)(CQVKClientServices*, QVKImageHandle, const QVKRect&, QVKImageHandle&, QVKRect&,
                                      float, int32_t, bool);
using SpotFilterFunction = bool (*)(CQVKClientServices*, QVKImageHandle, QVKImageHandle&, int32_t, int32_t, double,
                                    double, bool, double);

constexpr const char* kLibraryName = "libqvkfilters.so.1";
constexpr const char* kInitializeSymbol = "_Z34QVKInitializeDefaultClientServicesP18CQVKClientServices";
constexpr const char* kGaussianBlurSymbol = "_Z15QVKGaussianBlurP18CQVKClientServicesPvRK7QVKRectRS1_RS2_fib";
constexpr const char* kSpotFilterSymbol = "_Z13QVKSpotFilterP18CQVKClientServicesPvRS1_iiddbd";

}  // namespace qvk

#endif
