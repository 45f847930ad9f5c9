// Loading the engine as a plugin host does: dlopen, then the exports by their decorated names.
#ifndef QVK_TEST_DLOPEN_LIBRARY_H
#define QVK_TEST_DLOPEN_LIBRARY_H

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include "QVKFilters.h"

namespace qvktest {

using InitializeFunction = void (*)(CQVKClientServices*);
using GaussianBlurFunction = bool (*)(CQVKClientServices*, QVKImageHandle, const QVKRect&, QVKImageHandle&, QVKRect&,
                                      float, int32_t, bool);
using SpotFilterFunction = bool (*)(CQVKClientServices*, QVKImageHandle, QVKImageHandle&, int32_t, int32_t, double,
                                    double, bool, double);

constexpr const char* kInitializeSymbol = "_Z34QVKInitializeDefaultClientServicesP18CQVKClientServices";
constexpr const char* kGaussianBlurSymbol = "_Z15QVKGaussianBlurP18CQVKClientServicesPvRK7QVKRectRS1_RS2_fib";
constexpr const char* kSpotFilterSymbol = "_Z13QVKSpotFilterP18CQVKClientServicesPvRS1_iiddbd";

inline void* OpenLibrary(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s LIBRARY\n", argv[0]);
        std::exit(2);
    }
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "dlopen: %s\n", dlerror());
        std::exit(1);
    }
    return library;
}

template <typename Function>
Function Resolve(void* library, const char* decoratedName) {
    void* symbol = dlsym(library, decoratedName);
    if (symbol == nullptr) {
        std::fprintf(stderr, "missing export %s\n", decoratedName);
        std::exit(1);
    }
    return reinterpret_cast<Function>(symbol);
}

}  // namespace qvktest

#endif
