/*
 * Finds the filter library, opens it and looks up its two filter functions, once per process.
 * Candidates lists the paths in order of preference, Load fills an Engine from the first one that
 * opens, and LoadedEngine keeps that Engine for later callers. A library that cannot be used is
 * recorded in the Engine's error text, and that outcome is kept as well.
 */
#include "EngineLoader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <vector>

namespace qvk::gegl {
namespace {

std::string ModuleDirectory() {
    Dl_info info{};
    // The address of a function in this module makes dladdr report the module's own file, not the
    // host program's.
    if (dladdr(reinterpret_cast<void*>(&LoadedEngine), &info) == 0 || info.dli_fname == nullptr) return "";
    const std::string path = info.dli_fname;
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

// The library the user named, or null.
const char* NamedLibrary() {
    const char* named = std::getenv("QVK_FILTERS_LIBRARY");
    return named != nullptr && *named != '\0' ? named : nullptr;
}

std::vector<std::string> Candidates() {
    // Only the named file: a user who names a library does not want another one found instead.
    if (NamedLibrary() != nullptr) return {NamedLibrary()};
    std::vector<std::string> candidates;
    const std::string directory = ModuleDirectory();
    if (!directory.empty()) {
        candidates.push_back(directory + "/" + kLibraryName);
        candidates.push_back(directory + "/../" + kLibraryName);
    }
    candidates.push_back(std::string(QVK_GEGL_INSTALLED_LIBRARY_DIRECTORY "/") + kLibraryName);
    return candidates;
}

Engine Load() {
    Engine engine;
    const bool named = NamedLibrary() != nullptr;
    std::string tried;
    void* handle = nullptr;
    for (const std::string& candidate : Candidates()) {
        // Absent files are passed over without an entry in `tried`. A named library skips this
        // test: it may be a bare name that dlopen searches for, and its failure has to be
        // reported.
        if (!named && access(candidate.c_str(), F_OK) != 0) continue;
        handle = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle != nullptr) {
            engine.path = candidate;
            break;
        }
        // dlerror clears its message when read, so the one result is kept for both the test and
        // the text.
        const char* error = dlerror();
        tried += (tried.empty() ? "" : "; ") + std::string(error ? error : candidate);
    }
    if (handle == nullptr && !named) {
        handle = dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);  // through the loader's search path
        if (handle != nullptr) engine.path = kLibraryName;
    }
    if (handle == nullptr) {
        engine.error = named ? "cannot load the filter library that QVK_FILTERS_LIBRARY names (" + tried + ")"
                             : "cannot load the filter library " + std::string(kLibraryName) +
                                   (tried.empty() ? "" : " (" + tried + ")") +
                                   "; install it beside this module or name it in QVK_FILTERS_LIBRARY";
        return engine;
    }
    // The initialise export serves as the mark of the right library; it is looked up here, not
    // called.
    if (dlsym(handle, kInitializeSymbol) == nullptr) {
        engine.error = engine.path + " is not the QVK filters library";
        dlclose(handle);
        return engine;
    }
    // The library stays loaded for the life of the process: operations may run until GEGL exits.
    engine.blur = reinterpret_cast<GaussianBlurFunction>(dlsym(handle, kGaussianBlurSymbol));
    engine.spot = reinterpret_cast<SpotFilterFunction>(dlsym(handle, kSpotFilterSymbol));
    // One function may be found without the other; the one found stays set beside the error.
    if (engine.blur == nullptr || engine.spot == nullptr) {
        engine.error = engine.path + " lacks a filter export: this build of the library predates it";
    }
    return engine;
}

}  // namespace

const Engine& LoadedEngine() {
    static std::once_flag once;
    static Engine engine;
    // Threads that arrive during the load wait here, then read the finished engine.
    std::call_once(once, [] { engine = Load(); });
    return engine;
}

}  // namespace qvk::gegl
