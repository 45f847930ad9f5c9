// Installs and restores the process-wide default services through the dlopen'ed library.
#include <cstdio>

#include "DlopenLibrary.h"
#include "TestHost.h"

int main(int argc, char** argv) {
    void* library = qvktest::OpenLibrary(argc, argv);
    auto initialize = qvktest::Resolve<qvktest::InitializeFunction>(library, qvktest::kInitializeSymbol);
    qvktest::TestHost host;
    initialize(&host);
    initialize(nullptr);
    dlclose(library);
    std::puts("set-up export resolved and called");
    return 0;
}
