/*
 * Checks the choice of instruction set at run time: scalar heads the runnable targets, the last of
 * them is active by default, and a forced one holds until its scope ends.
 */
#include <gtest/gtest.h>

#include "ForcedInstructionSet.h"
#include "simd/InstructionSets.h"

namespace {

TEST(CpuDispatch, ScalarAlwaysRunsAndComesFirst) {
    const auto targets = qvk::RunnableInstructionSets();
    ASSERT_FALSE(targets.empty());
    EXPECT_EQ(targets.front(), qvk::InstructionSet::kScalar);
    EXPECT_EQ(qvk::ActiveInstructionSet(), targets.back()) << "the best runnable target is chosen";
}

TEST(CpuDispatch, ForcingSelectsAndRestores) {
    const qvk::InstructionSet automatic = qvk::ActiveInstructionSet();
    for (qvk::InstructionSet target : qvk::RunnableInstructionSets()) {
        // Ends with each turn, putting the automatic choice back before the next target.
        qvktest::ForcedInstructionSet forced(target);
        EXPECT_EQ(qvk::ActiveInstructionSet(), target) << qvk::InstructionSetName(target);
    }
    EXPECT_EQ(qvk::ActiveInstructionSet(), automatic);
}

}  // namespace
