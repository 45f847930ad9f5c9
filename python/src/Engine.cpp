#include "Engine.h"

#include <dlfcn.h>

#include <stdexcept>

namespace qvkpy {
namespace {

constexpr const char* kInitializeSymbol = "_Z34QVKInitializeDefaultClientServicesP18CQVKClientServices";
constexpr const char* kGaussianBlurSymbol = "_Z15QVKGaussianBlurP18CQVKClientServicesPvRK7QVKRectRS1_RS2_fib";
constexpr const char* kSpotFilterSymbol = "_Z13QVKSpotFilterP18CQVKClientServicesPvRS1_iiddbd";

}  // namespace

Engine::Engine(const std::string& path) : path_(path) {
    // RTLD_LOCAL: the engine's symbols stay out of the interpreter's global namespace.
    handle_ = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* error = dlerror();
        throw std::runtime_error("cannot load the filter library " + path_ + ": " + (error ? error : "unknown error"));
    }
    blur_ = reinterpret_cast<GaussianBlurFunction>(dlsym(handle_, kGaussianBlurSymbol));
    spot_ = reinterpret_cast<SpotFilterFunction>(dlsym(handle_, kSpotFilterSymbol));
    if (dlsym(handle_, kInitializeSymbol) == nullptr || blur_ == nullptr || spot_ == nullptr) {
        dlclose(handle_);
        throw std::runtime_error(path_ + " is not the QVK filters library (it lacks one of its three exports)");
    }
}

Engine::~Engine() {
    dlclose(handle_);
}

}  // namespace qvkpy
