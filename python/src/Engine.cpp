/*
 * Loads the filter library at run time and looks up its exports; the function pointers stay usable
 * only while the object lives, since its destructor unloads the library.
 */
#include "Engine.h"

#include <dlfcn.h>

#include <stdexcept>

namespace qvkpy {

Engine::Engine(const std::string& path) : path_(path) {
    // RTLD_LOCAL: the engine's symbols stay out of the interpreter's global namespace.
    handle_ = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* error = dlerror();
        throw std::runtime_error("cannot load the filter library " + path_ + ": " + (error ? error : "unknown error"));
    }
    blur_ = reinterpret_cast<GaussianBlurFunction>(dlsym(handle_, qvk::kGaussianBlurSymbol));
    spot_ = reinterpret_cast<SpotFilterFunction>(dlsym(handle_, qvk::kSpotFilterSymbol));
    if (dlsym(handle_, qvk::kInitializeSymbol) == nullptr || blur_ == nullptr || spot_ == nullptr) {
        // A constructor that throws never reaches the destructor, so the handle must be closed
        // here.
        dlclose(handle_);
        throw std::runtime_error(path_ + " is not the QVK filters library (it lacks one of its three exports)");
    }
}

Engine::~Engine() {
    dlclose(handle_);
}

}  // namespace qvkpy
