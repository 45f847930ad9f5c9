// Runs a differential test on every instruction set this CPU has.
#ifndef QVK_TEST_FORCED_INSTRUCTION_SET_H
#define QVK_TEST_FORCED_INSTRUCTION_SET_H

#include <gtest/gtest.h>

#include "simd/InstructionSets.h"

namespace qvktest {

// Forces one target for the scope of a test, restoring the automatic choice afterwards.
class ForcedInstructionSet {
public:
    explicit ForcedInstructionSet(qvk::InstructionSet target) { qvk::ForceInstructionSetForTesting(target); }
    ~ForcedInstructionSet() { qvk::ForceInstructionSetForTesting(std::nullopt); }
    ForcedInstructionSet(const ForcedInstructionSet&) = delete;
    ForcedInstructionSet& operator=(const ForcedInstructionSet&) = delete;
};

// For INSTANTIATE_TEST_SUITE_P(..., ::testing::ValuesIn(qvk::RunnableInstructionSets()), InstructionSetParamName).
inline std::string InstructionSetParamName(const ::testing::TestParamInfo<qvk::InstructionSet>& info) {
    return qvk::InstructionSetName(info.param);
}

}  // namespace qvktest

#endif
