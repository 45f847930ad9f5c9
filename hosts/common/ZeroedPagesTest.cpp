#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <utility>

#include "ZeroedPages.h"

namespace qvk {
namespace {

constexpr size_t kMiB = size_t{1} << 20;

bool AllZero(const uint8_t* data, size_t bytes) {
    return std::all_of(data, data + bytes, [](uint8_t byte) { return byte == 0; });
}

// Both kinds of block, on either side of the size from which blocks are mapped: zeroed, writable to their
// last byte, and the mapped ones on a huge-page boundary.
TEST(ZeroedPages, BlocksOfEverySizeAreZeroedAndWritable) {
    for (const size_t bytes :
         {size_t{0}, size_t{1}, size_t{4096}, 8 * kMiB - 1, 8 * kMiB, 8 * kMiB + 12345, 40 * kMiB}) {
        SCOPED_TRACE(bytes);
        ZeroedPages block(bytes);
        ASSERT_NE(block.data(), nullptr);
        const size_t usable = std::max<size_t>(bytes, 1);
        EXPECT_TRUE(AllZero(block.data(), usable));
        block.data()[0] = 1;
        block.data()[usable - 1] = 2;
        EXPECT_EQ(block.data()[usable - 1], 2);
        if (bytes >= 8 * kMiB) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(block.data()) % (2 * kMiB), 0u);
        }
    }
}

TEST(ZeroedPages, MovesHandOverTheBlockAndFreeTheOneReplaced) {
    ZeroedPages mapped(16 * kMiB);
    uint8_t* const data = mapped.data();
    ZeroedPages moved(std::move(mapped));
    EXPECT_EQ(mapped.data(), nullptr);
    EXPECT_EQ(moved.data(), data);
    moved = ZeroedPages(100);  // the mapping goes; a small block takes its place
    ASSERT_NE(moved.data(), nullptr);
    EXPECT_TRUE(AllZero(moved.data(), 100));
    moved = ZeroedPages();
    EXPECT_EQ(moved.data(), nullptr);
}

TEST(ZeroedPages, AnImpossibleSizeThrowsBadAlloc) {
    EXPECT_THROW(ZeroedPages(SIZE_MAX - 100), std::bad_alloc);
}

}  // namespace
}  // namespace qvk
