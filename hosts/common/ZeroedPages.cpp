#include "ZeroedPages.h"

#include <sys/mman.h>

#include <cstdlib>
#include <new>
#include <utility>

namespace qvk {

namespace {

constexpr size_t kHugePage = size_t{2} << 20;
// Smaller blocks come from calloc: a tile's working images are reused call after call from the allocator's
// own free memory, and a few faults of 4 KiB cost nothing.
constexpr size_t kMappedFrom = size_t{8} << 20;

}  // namespace

ZeroedPages::ZeroedPages(size_t bytes) {
    if (bytes == 0) bytes = 1;
    if (bytes < kMappedFrom) {
        data_ = static_cast<uint8_t*>(std::calloc(bytes, 1));
        if (data_ == nullptr) throw std::bad_alloc();
        return;
    }
    // One huge page more than asked for, so that the block can start on a huge-page boundary; the pages
    // before it are never touched and so never backed.
    if (bytes > SIZE_MAX - kHugePage) throw std::bad_alloc();
    const size_t length = bytes + kHugePage;
    void* mapping = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) throw std::bad_alloc();
    mapping_ = mapping;
    mappedBytes_ = length;
    const uintptr_t start = (reinterpret_cast<uintptr_t>(mapping) + kHugePage - 1) & ~(uintptr_t{kHugePage} - 1);
    data_ = reinterpret_cast<uint8_t*>(start);
#ifdef MADV_HUGEPAGE
    // Advice only: without transparent huge pages the block is plain pages, zeroed all the same.
    // Up to the mapping's end, which lies at least `bytes` past the block's start, and no further: advice
    // past it would reach whatever the kernel mapped next.
    madvise(data_, static_cast<size_t>(static_cast<uint8_t*>(mapping) + length - data_), MADV_HUGEPAGE);
#endif
}

ZeroedPages::~ZeroedPages() {
    Free();
}

ZeroedPages::ZeroedPages(ZeroedPages&& other) noexcept
    : mapping_(std::exchange(other.mapping_, nullptr)),
      mappedBytes_(std::exchange(other.mappedBytes_, 0)),
      data_(std::exchange(other.data_, nullptr)) {}

ZeroedPages& ZeroedPages::operator=(ZeroedPages&& other) noexcept {
    if (this != &other) {
        Free();
        mapping_ = std::exchange(other.mapping_, nullptr);
        mappedBytes_ = std::exchange(other.mappedBytes_, 0);
        data_ = std::exchange(other.data_, nullptr);
    }
    return *this;
}

void ZeroedPages::Free() noexcept {
    if (mapping_ != nullptr) {
        munmap(mapping_, mappedBytes_);
    } else {
        std::free(data_);
    }
    mapping_ = nullptr;
    mappedBytes_ = 0;
    data_ = nullptr;
}

}  // namespace qvk
