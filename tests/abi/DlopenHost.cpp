// A host in its own process: loads the library at run time, as a plugin host does, resolves the exports by
// their decorated names and calls them through the public header's types only.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include "QVKFilters.h"
#include "TestHost.h"

namespace {

using InitializeFunction = void (*)(CQVKClientServices*);

template <typename Function>
Function Resolve(void* library, const char* decoratedName) {
    void* symbol = dlsym(library, decoratedName);
    if (symbol == nullptr) {
        std::fprintf(stderr, "missing export %s\n", decoratedName);
        std::exit(1);
    }
    return reinterpret_cast<Function>(symbol);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s LIBRARY\n", argv[0]);
        return 2;
    }
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "dlopen: %s\n", dlerror());
        return 1;
    }

    auto initialize = Resolve<InitializeFunction>(library, "_Z34QVKInitializeDefaultClientServicesP18CQVKClientServices");
    qvktest::TestHost host;
    initialize(&host);
    initialize(nullptr);

    dlclose(library);
    std::puts("dlopen host: all exports resolved and called");
    return 0;
}
