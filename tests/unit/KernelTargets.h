// Runs a differential test on every kernel target this CPU has.
#ifndef QVK_TEST_KERNEL_TARGETS_H
#define QVK_TEST_KERNEL_TARGETS_H

#include <gtest/gtest.h>

#include "CpuDispatch.h"

namespace qvktest {

// Forces one target for the scope of a test, restoring the automatic choice afterwards.
class ForcedKernelTarget {
public:
    explicit ForcedKernelTarget(qvk::KernelTarget target) { qvk::ForceKernelTargetForTesting(target); }
    ~ForcedKernelTarget() { qvk::ForceKernelTargetForTesting(std::nullopt); }
    ForcedKernelTarget(const ForcedKernelTarget&) = delete;
    ForcedKernelTarget& operator=(const ForcedKernelTarget&) = delete;
};

// For INSTANTIATE_TEST_SUITE_P(..., ::testing::ValuesIn(qvk::RunnableKernelTargets()), KernelTargetParamName).
inline std::string KernelTargetParamName(const ::testing::TestParamInfo<qvk::KernelTarget>& info) {
    return qvk::KernelTargetName(info.param);
}

}  // namespace qvktest

#endif
