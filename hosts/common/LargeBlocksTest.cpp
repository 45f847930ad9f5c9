#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <vector>

#include "LargeBlocks.h"

namespace qvk {
namespace {

constexpr size_t kMiB = size_t{1} << 20;

TEST(LargeBlocks, MappedBlocksAreZeroedWritableToTheirEndAndOnAHugePageBoundary) {
    for (const size_t bytes : {kLargeBlock, kLargeBlock + 12345, 40 * kMiB + 1}) {
        SCOPED_TRACE(bytes);
        auto* block = static_cast<uint8_t*>(MapLargeBlock(bytes));
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % (2 * kMiB), 0u);
        EXPECT_TRUE(std::all_of(block, block + bytes, [](uint8_t byte) { return byte == 0; }));
        block[0] = 1;
        block[bytes - 1] = 2;
        EXPECT_EQ(block[bytes - 1], 2);
        UnmapLargeBlock(block, bytes);
    }
    EXPECT_THROW(MapLargeBlock(SIZE_MAX - 100), std::bad_alloc);
}

// Vectors over the allocator behave as std::vector does on both sides of the size from which blocks are
// mapped: growth keeps the elements, and what a resize adds is value-initialised, also in memory that
// earlier, larger contents had written.
TEST(LargeBlocks, VectorsKeepStandardSemanticsAcrossTheMappedSize) {
    std::vector<uint16_t, LargeBlockAllocator<uint16_t>> words(100, 7);
    words.resize(kLargeBlock);  // 16 MiB of words: now a mapped block
    EXPECT_EQ(words[99], 7);
    EXPECT_EQ(words[100], 0);
    EXPECT_EQ(words.back(), 0);
    std::fill(words.begin(), words.end(), 0xbeef);
    words.resize(10);
    words.resize(kLargeBlock);
    EXPECT_EQ(words[9], 0xbeef);
    EXPECT_EQ(words[10], 0);
    EXPECT_EQ(words.back(), 0);
    std::vector<uint8_t, LargeBlockAllocator<uint8_t>> copy(kLargeBlock - 1, 3);
    const auto moved = std::move(copy);
    EXPECT_EQ(moved.back(), 3);
    EXPECT_THROW(LargeBlockAllocator<uint32_t>().allocate(SIZE_MAX / 2), std::bad_array_new_length);
}

}  // namespace
}  // namespace qvk
