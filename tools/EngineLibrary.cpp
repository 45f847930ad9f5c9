#include "EngineLibrary.h"

#include <dlfcn.h>
#include <unistd.h>

#include <vector>

#include "Image.h"

namespace qvk {
namespace {

std::string ExecutableDirectory() {
    std::vector<char> buffer(4096);
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (length <= 0) return "";
    std::string path(buffer.data(), static_cast<size_t>(length));
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "" : path.substr(0, slash);
}

// Where the library is found without --library: relative to the executable, as laid out by
// `cmake --install` (bin/ and the library directory) and by the build tree; the build system passes both.
std::vector<std::string> DefaultCandidates() {
    std::vector<std::string> candidates;
    const std::string directory = ExecutableDirectory();
    if (!directory.empty()) {
        candidates.push_back(directory + "/" QVK_INSTALLED_LIBRARY_DIRECTORY "/" + kLibraryName);
        candidates.push_back(directory + "/" QVK_BUILD_LIBRARY_DIRECTORY "/" + kLibraryName);
    }
    return candidates;
}

}  // namespace

EngineLibrary::EngineLibrary(const std::string& path) {
    if (!path.empty()) {
        // A name without a slash would make dlopen search the system: --library always names a file.
        path_ = path.find('/') == std::string::npos ? "./" + path : path;
        if (access(path_.c_str(), F_OK) != 0) throw FileError("no filter library at " + path_);
    } else {
        path_ = kLibraryName;  // through the loader's search path when nothing lies beside the tool
        for (const std::string& candidate : DefaultCandidates()) {
            if (access(candidate.c_str(), F_OK) == 0) {
                path_ = candidate;
                break;
            }
        }
    }
    handle_ = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* error = dlerror();
        throw FileError("cannot load the filter library " + path_ + ": " + (error ? error : "unknown error") +
                        " (use --library PATH to name it)");
    }
    if (dlsym(handle_, kInitializeSymbol) == nullptr) {
        dlclose(handle_);
        throw FileError(path_ + " is not the QVK filters library (it has no QVKInitializeDefaultClientServices)");
    }
    blur_ = reinterpret_cast<GaussianBlurFunction>(dlsym(handle_, kGaussianBlurSymbol));
    spot_ = reinterpret_cast<SpotFilterFunction>(dlsym(handle_, kSpotFilterSymbol));
}

EngineLibrary::~EngineLibrary() {
    dlclose(handle_);
}

GaussianBlurFunction EngineLibrary::GaussianBlur() const {
    if (blur_ == nullptr) throw FileError(path_ + " has no QVKGaussianBlur: this build of the library predates it");
    return blur_;
}

SpotFilterFunction EngineLibrary::SpotFilter() const {
    if (spot_ == nullptr) throw FileError(path_ + " has no QVKSpotFilter: this build of the library predates it");
    return spot_;
}

}  // namespace qvk
