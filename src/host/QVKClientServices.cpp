#include "host/QVKClientServices.h"

#include <atomic>
#include <cstring>

#include "host/QVKImage.h"
#include "threads/Bands.h"
#include "threads/WorkerPool.h"

namespace {

constexpr const char* kRaisingFile = "QVKClientServices";

// A copied byte costs about as much as two taps of a blur, in the units of the bands.
constexpr int64_t kCopyWorkPerByte = 2;

// The bytes that `rows` rows of `rowLength` bytes, `rowBytes` apart from `first` on, lie in.
struct ByteSpan {
    uintptr_t begin, end;
};
ByteSpan RowsSpan(const uint8_t* first, int32_t rowBytes, int64_t rowLength, int32_t rows) {
    const uintptr_t top = reinterpret_cast<uintptr_t>(first);
    const int64_t reach = int64_t{rowBytes} * (rows - 1);
    return reach < 0 ? ByteSpan{top - static_cast<uintptr_t>(-reach), top + static_cast<uintptr_t>(rowLength)}
                     : ByteSpan{top, top + static_cast<uintptr_t>(reach + rowLength)};
}

bool Overlap(const uint8_t* to, int32_t toRowBytes, const uint8_t* from, int32_t fromRowBytes, int64_t rowLength,
             int32_t rows) {
    const ByteSpan a = RowsSpan(to, toRowBytes, rowLength, rows);
    const ByteSpan b = RowsSpan(from, fromRowBytes, rowLength, rows);
    return a.begin < b.end && b.begin < a.end;
}

// Provides nothing; never written.
CQVKClientServices builtInServices;

// Read by calls on any host thread while QVKInitializeDefaultClientServices may write it: an atomic pointer
// keeps that free of data races without changing what either side sees.
std::atomic<CQVKClientServices*> defaultServices{&builtInServices};

}  // namespace

namespace qvk {

CQVKClientServices* ResolveServices(CQVKClientServices* given) noexcept {
    if (given != nullptr) return given;
    CQVKClientServices* installed = defaultServices.load(std::memory_order_acquire);
    return installed != nullptr ? installed : &builtInServices;
}

}  // namespace qvk

void QVKInitializeDefaultClientServices(CQVKClientServices* services) {
    defaultServices.store(services != nullptr ? services : &builtInServices, std::memory_order_release);
}

bool QVKClientServicesClient::EngineCanCopy(const QVKImageType& destination, int32_t destinationX, int32_t destinationY,
                                            const QVKImageType& source, int32_t sourceX, int32_t sourceY, int32_t width,
                                            int32_t height) {
    // All position arithmetic is 64-bit so that no 32-bit field combination can wrap.
    const auto inside = [](int64_t x, int64_t extent, int64_t limit) { return x >= 0 && x + extent <= limit; };
    // Rows that overlap describe no image: a stride shorter than the row (or 0) would have the copy read
    // or write across rows, and a short negative one before the memory the host handed over.
    const auto rowsApart = [](const QVKImageType& image) {
        const int64_t stride = image.rowBytes;
        return image.height <= 1 || (stride < 0 ? -stride : stride) >= image.RowLength();
    };
    return destination.data != nullptr && source.data != nullptr && rowsApart(destination) && rowsApart(source) &&
           destination.colourModel.modelIndex == source.colourModel.modelIndex &&
           destination.colourModel.bytesPerPixel == source.colourModel.bytesPerPixel &&
           destination.colourModel.bitsPerPixel % 8 == 0 && inside(destinationX, width, destination.width) &&
           inside(destinationY, height, destination.height) && inside(sourceX, width, source.width) &&
           inside(sourceY, height, source.height);
}

bool QVKClientServicesClient::TransferRegion(QVKImageType& destination, int32_t destinationX, int32_t destinationY,
                                             const QVKImageType& source, int32_t sourceX, int32_t sourceY,
                                             int32_t width, int32_t height) const {
    if (width <= 0 || height <= 0) QVK_RAISE(qvk::kInvalidArgument);

    if (destination.handle != nullptr && source.handle != nullptr) {
        CQVKClientServices* host = services;
        const int32_t answer = qvk::GuardedHostCall([&] {
            return host->CopyImageRegion(destination.handle, destinationX, destinationY, source.handle, sourceX,
                                         sourceY, width, height);
        });
        if (answer == 0) return false;  // the host's copy is final
        if (answer != 1) QVK_RAISE(answer);
    }

    if (!EngineCanCopy(destination, destinationX, destinationY, source, sourceX, sourceY, width, height)) {
        QVK_RAISE(qvk::kNotSupported);
    }
    const int64_t bytesPerPixel = destination.colourModel.bytesPerPixel;
    const int64_t rowLength = bytesPerPixel * width;
    uint8_t* to = destination.data + bytesPerPixel * destinationX + int64_t{destination.rowBytes} * destinationY;
    const uint8_t* from = source.data + bytesPerPixel * sourceX + int64_t{source.rowBytes} * sourceY;

    qvk::CopyPixelRows(to, destination.rowBytes, from, source.rowBytes, rowLength, height);
    return true;
}

namespace qvk {

void CopyPixelRows(uint8_t* to, int32_t toRowBytes, const uint8_t* from, int32_t fromRowBytes, int64_t rowLength,
                   int32_t rows) noexcept {
    if (rows <= 0) return;
    // Rows of memory apart go to the threads in bands. memmove rather than memcpy: a host may hand two
    // handles over the same memory, whose rows then keep their order.
    const Bands bands = Overlap(to, toRowBytes, from, fromRowBytes, rowLength, rows)
                            ? Bands{1, rows, 1}
                            : CutIntoBands(rows, kCopyWorkPerByte * rowLength);
    if (bands.count == 1 && toRowBytes == rowLength && fromRowBytes == rowLength) {
        std::memmove(to, from, static_cast<size_t>(rowLength * rows));
        return;
    }
    // Each side steps by its own stride, which may be negative; row addresses are formed only for rows
    // that exist, so no pointer ever leaves the images.
    RunSection(bands.count, [&](int32_t band) noexcept {
        for (int32_t row = bands.Begin(band); row < bands.End(band); ++row) {
            std::memmove(to + int64_t{toRowBytes} * row, from + int64_t{fromRowBytes} * row,
                         static_cast<size_t>(rowLength));
        }
    });
}

}  // namespace qvk
