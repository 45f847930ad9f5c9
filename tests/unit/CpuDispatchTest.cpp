#include <gtest/gtest.h>

#include "CpuDispatch.h"
#include "KernelTargets.h"

namespace {

TEST(CpuDispatch, ScalarAlwaysRunsAndComesFirst) {
    const auto targets = qvk::RunnableKernelTargets();
    ASSERT_FALSE(targets.empty());
    EXPECT_EQ(targets.front(), qvk::KernelTarget::kScalar);
    EXPECT_EQ(qvk::ActiveKernelTarget(), targets.back()) << "the best runnable target is chosen";
}

TEST(CpuDispatch, ForcingSelectsAndRestores) {
    const qvk::KernelTarget automatic = qvk::ActiveKernelTarget();
    for (qvk::KernelTarget target : qvk::RunnableKernelTargets()) {
        qvktest::ForcedKernelTarget forced(target);
        EXPECT_EQ(qvk::ActiveKernelTarget(), target) << qvk::KernelTargetName(target);
    }
    EXPECT_EQ(qvk::ActiveKernelTarget(), automatic);
}

}  // namespace
