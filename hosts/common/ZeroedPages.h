// Zeroed memory for the images a host creates for the engine. The engine fills its working images and
// results on all its threads, so a host should neither zero them first on the calling thread nor hand out
// memory whose first touch makes every thread fault page by page: a large block is mapped fresh (the
// kernel's zero pages, written by no one here) and asked for transparent huge pages, so that the threads
// that first touch it take one fault per 2 MiB instead of one per 4 KiB, and contend far less for the
// process's page tables.
#ifndef QVK_HOSTS_ZEROED_PAGES_H
#define QVK_HOSTS_ZEROED_PAGES_H

#include <cstddef>
#include <cstdint>

namespace qvk {

class ZeroedPages {
public:
    ZeroedPages() = default;  // no memory
    // `bytes` zeroed bytes (at least one); throws std::bad_alloc when they cannot be had.
    explicit ZeroedPages(size_t bytes);
    ~ZeroedPages();
    ZeroedPages(ZeroedPages&& other) noexcept;
    ZeroedPages& operator=(ZeroedPages&& other) noexcept;
    ZeroedPages(const ZeroedPages&) = delete;
    ZeroedPages& operator=(const ZeroedPages&) = delete;

    uint8_t* data() const noexcept { return data_; }

private:
    void Free() noexcept;

    size_t mappedBytes_ = 0;  // of a block from MapLargeBlock; 0 for one from calloc
    uint8_t* data_ = nullptr;
};

}  // namespace qvk

#endif
