// The filter engine, loaded at run time as a plugin host loads it: dlopen, then the three exports by their
// decorated (C++) names. The tool does not link the library, so one qvk can drive any build of it.
#ifndef QVK_TOOL_ENGINE_LIBRARY_H
#define QVK_TOOL_ENGINE_LIBRARY_H

#include <string>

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

class EngineLibrary {
public:
    // `path` empty: the library installed beside the tool, then the one in the build tree, then the
    // dynamic loader's search path. Throws FileError when it cannot be loaded or is not the engine.
    explicit EngineLibrary(const std::string& path);
    ~EngineLibrary();
    EngineLibrary(const EngineLibrary&) = delete;
    EngineLibrary& operator=(const EngineLibrary&) = delete;

    const std::string& Path() const { return path_; }
    // Throw FileError when this build of the library lacks the export.
    GaussianBlurFunction GaussianBlur() const;
    SpotFilterFunction SpotFilter() const;

private:
    std::string path_;
    void* handle_ = nullptr;
    GaussianBlurFunction blur_ = nullptr;
    SpotFilterFunction spot_ = nullptr;
};

}  // namespace qvk

#endif
