// The filter engine, loaded once per process by dlopen and resolved by its decorated (C++) export names.
#ifndef QVK_GEGL_ENGINE_LOADER_H
#define QVK_GEGL_ENGINE_LOADER_H

#include <string>

#include "EngineExports.h"
#include "QVKFilters.h"

namespace qvk::gegl {

struct Engine {
    GaussianBlurFunction blur = nullptr;
    SpotFilterFunction spot = nullptr;
    std::string path;   // the file that was loaded
    std::string error;  // why the engine is missing, when a function is null
};

// The engine of this process, loaded on first use (thread-safe), from the first of: $QVK_FILTERS_LIBRARY;
// beside this module; the directory above it (a module installed in <libdir>/gegl-0.4 beside the library in
// <libdir>, and the build tree, which has the same layout); the install prefix's library directory (a module
// copied into a user's plug-in folder); the dynamic loader's search path.
const Engine& LoadedEngine();

}  // namespace qvk::gegl

#endif
