// Memory for whole images. A large block from malloc is a fresh mapping of small pages, and on a virtual
// machine the first touch of each 4 KiB page is a fault that costs microseconds: zeroing a 72 MB photo took
// about 50 ms that way, 7 ms in transparent huge pages. A large block here is mapped on a huge-page boundary
// and asked for them; without transparent huge pages it is plain pages, as before.
#ifndef QVK_HOSTS_LARGE_BLOCKS_H
#define QVK_HOSTS_LARGE_BLOCKS_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

namespace qvk {

// Blocks from this size on are mapped; smaller ones come from the allocator, whose free memory serves them
// again, and a few faults of 4 KiB cost nothing.
constexpr size_t kLargeBlock = size_t{8} << 20;

// A mapped block of `bytes` zeroed bytes (the kernel's fresh pages), on a 2 MiB boundary; throws
// std::bad_alloc when it cannot be had.
void* MapLargeBlock(size_t bytes);
// Gives back a block from MapLargeBlock of the same `bytes`.
void UnmapLargeBlock(void* block, size_t bytes) noexcept;
// Fuzzing aid: blocks larger than `bytes` fail as if the machine had no more memory (0, the default: no
// limit but the machine's), as the fuzzers' allocations through new do.
void LimitLargeBlocks(size_t bytes) noexcept;

// A std::allocator whose large blocks are mapped as above. The containers behave exactly as with
// std::allocator (they still initialise what they construct); only where the memory comes from differs.
template <class T>
struct LargeBlockAllocator {
    using value_type = T;

    LargeBlockAllocator() noexcept = default;
    template <class U>
    LargeBlockAllocator(const LargeBlockAllocator<U>&) noexcept {}  // NOLINT: converting, as std::allocator

    T* allocate(size_t count) {
        if (count > SIZE_MAX / sizeof(T)) throw std::bad_array_new_length();
        const size_t bytes = count * sizeof(T);
        if (bytes >= kLargeBlock) return static_cast<T*>(MapLargeBlock(bytes));
        return std::allocator<T>().allocate(count);
    }
    void deallocate(T* block, size_t count) noexcept {
        const size_t bytes = count * sizeof(T);
        if (bytes >= kLargeBlock) {
            UnmapLargeBlock(block, bytes);
        } else {
            std::allocator<T>().deallocate(block, count);
        }
    }
};

template <class T, class U>
bool operator==(const LargeBlockAllocator<T>&, const LargeBlockAllocator<U>&) noexcept {
    return true;
}
template <class T, class U>
bool operator!=(const LargeBlockAllocator<T>&, const LargeBlockAllocator<U>&) noexcept {
    return false;
}

}  // namespace qvk

#endif
