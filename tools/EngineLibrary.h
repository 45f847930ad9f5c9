// The filter engine, loaded at run time as a plugin host loads it: dlopen, then the three exports by their
// decorated (C++) names. The tool does not link the library, so one qvk can drive any build of it.
#ifndef QVK_TOOL_ENGINE_LIBRARY_H
#define QVK_TOOL_ENGINE_LIBRARY_H

#include <string>

#include "EngineExports.h"
#include "QVKFilters.h"

namespace qvk {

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
