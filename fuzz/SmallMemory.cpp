// The fuzzer's machine has little memory: for the targets that decode files, an allocation through new of
// more than kMaxAllocation bytes fails with std::bad_alloc, which the tool reports as running out of memory.
// The whole family is replaced, so that each block is freed by the allocator that made it. The same limit holds
// for the blocks the tool maps for whole images itself and for libjpeg, which allocates with malloc.
#include <cstdlib>
#include <new>

#include "ImageFiles.h"
#include "LargeBlocks.h"

namespace {

constexpr std::size_t kMaxAllocation = std::size_t{64} << 20;

struct OtherAllocators {
    OtherAllocators() {
        qvk::LimitLargeBlocks(kMaxAllocation);
        qvk::LimitJpegDecoderMemory(kMaxAllocation);
    }
} otherAllocators;

void* Allocate(std::size_t size) noexcept {
    return size > kMaxAllocation ? nullptr : std::malloc(size == 0 ? 1 : size);
}
void* AllocateOrThrow(std::size_t size) {
    if (void* block = Allocate(size)) return block;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) {
    return AllocateOrThrow(size);
}
void* operator new[](std::size_t size) {
    return AllocateOrThrow(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size);
}
void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete[](void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    std::free(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
    std::free(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
    std::free(block);
}
