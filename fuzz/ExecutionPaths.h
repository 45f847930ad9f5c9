// The ways the engine can run one request, which must all give the same bytes and the same host calls:
// every kernel target this CPU runs, the plain kernels first (the reference).
//
// Thread counts join here once the engine shares a call's work among threads: each path then also carries
// the count it runs with (`threads`), ExecutionPaths() lists 1, 2, 3, 7 and all threads for every target,
// and OnPath sets the count the way it forces the target. That takes a test-only setter of the engine's
// thread count beside ForceKernelTargetForTesting: an environment variable read once cannot vary per path.
#ifndef QVK_FUZZ_EXECUTION_PATHS_H
#define QVK_FUZZ_EXECUTION_PATHS_H

#include <optional>
#include <string>
#include <vector>

#include "CpuDispatch.h"

namespace qvkfuzz {

struct ExecutionPath {
    qvk::KernelTarget target = qvk::KernelTarget::kScalar;
    int threads = 1;

    std::string Name() const {
        return std::string(qvk::KernelTargetName(target)) + ", " + std::to_string(threads) + " thread" +
               (threads == 1 ? "" : "s");
    }
};

inline std::vector<ExecutionPath> ExecutionPaths() {
    std::vector<ExecutionPath> paths;
    for (qvk::KernelTarget target : qvk::RunnableKernelTargets())
        paths.push_back(ExecutionPath{target, 1});
    return paths;
}

// Runs the engine on `path` for the scope, restoring the automatic choice afterwards.
class OnPath {
public:
    explicit OnPath(const ExecutionPath& path) { qvk::ForceKernelTargetForTesting(path.target); }
    ~OnPath() { qvk::ForceKernelTargetForTesting(std::nullopt); }
    OnPath(const OnPath&) = delete;
    OnPath& operator=(const OnPath&) = delete;
};

}  // namespace qvkfuzz

#endif
