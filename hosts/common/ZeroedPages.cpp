/*
 * Takes small blocks from calloc and larger ones from MapLargeBlock, with mappedBytes_ recording
 * which, so that Free gives each back the matching way.
 */
#include "ZeroedPages.h"

#include <cstdlib>
#include <new>
#include <utility>

#include "LargeBlocks.h"

namespace qvk {

ZeroedPages::ZeroedPages(size_t bytes) {
    // calloc may answer a size of 0 with null, which would pass for a failed allocation below.
    if (bytes == 0) bytes = 1;
    if (bytes < kLargeBlock) {
        data_ = static_cast<uint8_t*>(std::calloc(bytes, 1));
        if (data_ == nullptr) throw std::bad_alloc();
        return;
    }
    data_ = static_cast<uint8_t*>(MapLargeBlock(bytes));
    mappedBytes_ = bytes;
}

ZeroedPages::~ZeroedPages() {
    Free();
}

ZeroedPages::ZeroedPages(ZeroedPages&& other) noexcept
    : mappedBytes_(std::exchange(other.mappedBytes_, 0)), data_(std::exchange(other.data_, nullptr)) {}

ZeroedPages& ZeroedPages::operator=(ZeroedPages&& other) noexcept {
    if (this != &other) {
        Free();
        mappedBytes_ = std::exchange(other.mappedBytes_, 0);
        data_ = std::exchange(other.data_, nullptr);
    }
    return *this;
}

void ZeroedPages::Free() noexcept {
    if (mappedBytes_ != 0) {
        UnmapLargeBlock(data_, mappedBytes_);
    } else {
        std::free(data_);
    }
    // Back to the empty state: another Free then only reaches std::free(nullptr), which does
    // nothing.
    mappedBytes_ = 0;
    data_ = nullptr;
}

}  // namespace qvk
