#include "LargeBlocks.h"

#include <sys/mman.h>

#include <atomic>

namespace qvk {

namespace {

constexpr size_t kHugePage = size_t{2} << 20;
std::atomic<size_t> largestBlock{0};  // 0: no limit

size_t WholeHugePages(size_t bytes) {
    return (bytes + kHugePage - 1) & ~(kHugePage - 1);
}

}  // namespace

void* MapLargeBlock(size_t bytes) {
    if (bytes == 0 || bytes > SIZE_MAX - 2 * kHugePage) throw std::bad_alloc();
    const size_t largest = largestBlock.load(std::memory_order_relaxed);
    if (largest != 0 && bytes > largest) throw std::bad_alloc();
    const size_t length = WholeHugePages(bytes);
    // One huge page more than the block, so that it can start on a boundary; what lies before and after it
    // is given back at once, so the block is exactly its own mapping.
    void* mapping = mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) throw std::bad_alloc();
    auto* const first = static_cast<uint8_t*>(mapping);
    auto* const block =
        reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(first) + kHugePage - 1) & ~(uintptr_t{kHugePage} - 1));
    if (block != first) munmap(first, static_cast<size_t>(block - first));
    const size_t after = static_cast<size_t>(first + length + kHugePage - (block + length));
    if (after != 0) munmap(block + length, after);
#ifdef MADV_HUGEPAGE
    madvise(block, length, MADV_HUGEPAGE);  // advice only
#endif
    return block;
}

void LimitLargeBlocks(size_t bytes) noexcept {
    largestBlock.store(bytes, std::memory_order_relaxed);
}

void UnmapLargeBlock(void* block, size_t bytes) noexcept {
    if (block != nullptr) munmap(block, WholeHugePages(bytes));
}

}  // namespace qvk
