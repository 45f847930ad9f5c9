// The ways the engine can run one request, which must all give the same bytes and the same host calls:
// every instruction set this CPU runs on one thread and one blur tile at a time, the plain kernels first (the
// reference), then the automatic choice with groups of tiles at once on 1, 2, 3, 7 and every thread, with
// work of any size cut into bands, so that even the fuzzer's small images are shared out. Thread counts are set through the pool's test-only limit: QVK_THREADS
// is read once and cannot vary per path.
#ifndef QVK_FUZZ_EXECUTION_PATHS_H
#define QVK_FUZZ_EXECUTION_PATHS_H

#include <optional>
#include <string>
#include <vector>

#include "blur/SeparableConvolution.h"
#include "simd/InstructionSets.h"
#include "threads/Bands.h"
#include "threads/WorkerPool.h"

namespace qvkfuzz {

struct ExecutionPath {
    std::optional<qvk::InstructionSet> target;  // none: the automatic choice
    int32_t threads = 1;                        // 0: every CPU of the affinity mask
    bool tileGroups = false;                    // blurs may take groups of tiles at once

    std::string Name() const {
        const std::string set = target ? qvk::InstructionSetName(*target) : "automatic";
        return set + ", " + (threads == 0 ? std::string("all") : std::to_string(threads)) + " thread" +
               (threads == 1 ? "" : "s") + (tileGroups ? ", groups of tiles" : "");
    }
};

inline std::vector<ExecutionPath> ExecutionPaths() {
    std::vector<ExecutionPath> paths;
    for (qvk::InstructionSet target : qvk::RunnableInstructionSets())
        paths.push_back(ExecutionPath{target, 1, false});
    for (int32_t threads : {1, 2, 3, 7, 0})
        paths.push_back(ExecutionPath{std::nullopt, threads, true});
    return paths;
}

// Runs the engine on `path` for the scope, restoring the automatic choice and the pool's own limit afterwards.
class OnPath {
public:
    explicit OnPath(const ExecutionPath& path) {
        qvk::ForceInstructionSetForTesting(path.target);
        qvk::WorkerPoolTesting::SetThreadLimit(path.threads);
        qvk::SetMinimumBandWorkForTesting(path.threads == 1 ? 0 : 1);
        qvk::EnableTileGroupsForTesting(path.tileGroups);
    }
    ~OnPath() {
        qvk::EnableTileGroupsForTesting(true);
        qvk::SetMinimumBandWorkForTesting(0);
        qvk::WorkerPoolTesting::SetThreadLimit(0);
        qvk::ForceInstructionSetForTesting(std::nullopt);
    }
    OnPath(const OnPath&) = delete;
    OnPath& operator=(const OnPath&) = delete;
};

}  // namespace qvkfuzz

#endif
