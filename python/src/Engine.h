// The filter engine as the Python module loads it: dlopen, then the exports by their decorated (C++) names.
// The module never links the library, so one build of the module drives any build of the engine.
#ifndef QVK_PYTHON_ENGINE_H
#define QVK_PYTHON_ENGINE_H

#include <string>

#include "EngineExports.h"
#include "QVKFilters.h"

namespace qvkpy {

using qvk::GaussianBlurFunction;
using qvk::SpotFilterFunction;

class Engine {
public:
    // Throws std::runtime_error when `path` cannot be loaded or is not the engine.
    explicit Engine(const std::string& path);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    const std::string& Path() const { return path_; }
    GaussianBlurFunction GaussianBlur() const { return blur_; }
    SpotFilterFunction SpotFilter() const { return spot_; }

private:
    std::string path_;
    void* handle_ = nullptr;
    GaussianBlurFunction blur_ = nullptr;
    SpotFilterFunction spot_ = nullptr;
};

}  // namespace qvkpy

#endif
