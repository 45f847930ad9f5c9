/*
 * Keeps image records and pixel buffers in two separate pools and answers the engine's callbacks
 * from them. CreateImage takes a record plus either the memory set by PlaceNextResult or a pooled
 * buffer, and GiveBack returns both to their pools when the image is released. A handle is simply
 * the record's address, which the callbacks resolve through Find before they use the record.
 * ReleaseResult belongs after each engine call, since it also collects the working images that got
 * no handle.
 */
#include "BenchHost.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace qvkbench {

namespace {

struct ModelInfo {
    int32_t channels, bitsPerChannel;
};
// Indexed by QVKColourModel.
constexpr ModelInfo kModels[QVKModelCmyk16 + 1] = {{1, 1}, {1, 8},  {1, 8},  {3, 8}, {3, 8},
                                                   {4, 8}, {1, 16}, {3, 16}, {4, 16}};
constexpr size_t kAlignment = 64;

bool ValidModel(int32_t model) {
    return model >= QVKModelBitmap && model <= QVKModelCmyk16;
}

}  // namespace

int32_t Channels(int32_t model) {
    return kModels[model].channels;
}
int32_t BitsPerChannel(int32_t model) {
    return kModels[model].bitsPerChannel;
}
// Rounds up to whole bytes: 4 channels of 16 bits give (64 + 7) / 8 = 8, and a single 1-bit
// channel gives (1 + 7) / 8 = 1. The model indexes the table directly, so it must already be in
// range.
int32_t BytesPerPixel(int32_t model) {
    return (Channels(model) * BitsPerChannel(model) + 7) / 8;
}

PixelBuffer::PixelBuffer(size_t bytes) : size_(bytes) {
    if (bytes == 0) return;
    // aligned_alloc wants a size that is a multiple of the alignment: 100 bytes become 163 / 64 *
    // 64 = 128. size_ keeps the 100 that were asked for.
    const size_t rounded = (bytes + kAlignment - 1) / kAlignment * kAlignment;
    auto* memory = static_cast<uint8_t*>(std::aligned_alloc(kAlignment, rounded));
    if (memory == nullptr) throw std::bad_alloc();
    // Touching every page now keeps the page faults out of the timed filter calls.
    std::memset(memory, 0, rounded);
    data_.reset(memory);
}

// The exchange zeroes the source's size along with its pointer. A defaulted move would copy the
// size and leave an empty buffer that still claims to have room.
PixelBuffer::PixelBuffer(PixelBuffer&& other) noexcept
    : data_(std::move(other.data_)), size_(std::exchange(other.size_, 0)) {}

PixelBuffer& PixelBuffer::operator=(PixelBuffer&& other) noexcept {
    data_ = std::move(other.data_);
    size_ = std::exchange(other.size_, 0);
    return *this;
}

// Memory from aligned_alloc must go to free; unique_ptr's default deleter would use delete.
void PixelBuffer::Free::operator()(uint8_t* p) const {
    std::free(p);
}

struct BenchHost::Image {
    int32_t model = 0, width = 0, height = 0;
    uint8_t* data = nullptr;
    int32_t rowBytes = 0;
    PixelBuffer buffer;  // empty for caller memory and placed views
    bool createdByEngine = false;
    // False while the record waits in unused_, which makes Find reject its handle.
    bool live = false;
    QVKImageHandle mask = nullptr;
    // Both edges are inclusive, so 0 to -1 is an empty range.
    QVKRect maskBounds{0, -1, 0, -1};
    QVKImageHandle attachedMask = nullptr;

    size_t Bytes() const { return static_cast<size_t>(rowBytes) * static_cast<size_t>(height); }
};

// Constructor and destructor are defined here because destroying the unique_ptrs in images_ needs
// the complete Image type.
BenchHost::BenchHost() = default;
BenchHost::~BenchHost() = default;

// Compares addresses before it dereferences anything, so a null or foreign handle yields nullptr.
// The scan is linear in the number of records ever made.
BenchHost::Image* BenchHost::Find(QVKImageHandle handle) const {
    auto* image = static_cast<Image*>(handle);
    for (const auto& known : images_)
        if (known.get() == image) return image->live ? image : nullptr;
    return nullptr;
}

// Records are allocated one by one, so their addresses, and with them the handles, stay valid when
// images_ grows.
BenchHost::Image& BenchHost::NewImage() {
    Image* image;
    if (!unused_.empty()) {
        image = unused_.back();
        unused_.pop_back();
        *image = Image{};
    } else {
        images_.push_back(std::make_unique<Image>());
        image = images_.back().get();
    }
    image->live = true;
    return *image;
}

// The order matters: the byte count needs the stride and height, and the buffer must be moved out
// before the reset, which would otherwise free it. Wrapped and placed images have an empty buffer,
// so the caller's memory never enters the pool.
void BenchHost::GiveBack(Image& image) {
    if (image.createdByEngine) liveCreatedBytes_ -= image.Bytes();
    if (image.buffer.data() != nullptr) freeBuffers_.push_back(std::move(image.buffer));
    image = Image{};
    unused_.push_back(&image);
}

// Only the answer 2 is counted as an error; the answer 1 is returned directly and leaves errors_
// alone.
int32_t BenchHost::Fail() {
    ++errors_;
    return 2;
}

// createdByEngine stays false, which keeps the image out of the byte counts and makes ReleaseImage
// refuse it.
QVKImageHandle BenchHost::WrapImage(int32_t model, int32_t width, int32_t height, uint8_t* data, int32_t rowBytes) {
    Image& image = NewImage();
    image.model = model;
    image.width = width;
    image.height = height;
    image.data = data;
    image.rowBytes = rowBytes;
    return &image;
}

void BenchHost::SetMask(QVKImageHandle image, QVKImageHandle mask, QVKRect bounds) {
    Image* owner = Find(image);
    if (owner == nullptr) return;
    owner->mask = mask;
    owner->maskBounds = bounds;
}

void BenchHost::Reserve(size_t bytes) {
    for (const auto& buffer : freeBuffers_)
        if (buffer.size() >= bytes) return;
    freeBuffers_.emplace_back(bytes);
}

// Holds one placement at a time: a second call before it is used replaces the first, and null data
// cancels it.
void BenchHost::PlaceNextResult(uint8_t* data, int32_t rowBytes) {
    placedData_ = data;
    placedRowBytes_ = rowBytes;
}

void BenchHost::ReleaseResult(QVKImageHandle result) {
    // The call is over: its working images without handles are the host's to take back.
    for (Image* working : handleless_)
        GiveBack(*working);
    handleless_.clear();
    Image* image = Find(result);
    if (image == nullptr) return;
    // The mask goes first, because giving back the image clears attachedMask and would leave the
    // mask live with nothing pointing to it.
    if (Image* mask = Find(image->attachedMask)) GiveBack(*mask);
    GiveBack(*image);
}

const uint8_t* BenchHost::Data(QVKImageHandle image) const {
    const Image* i = Find(image);
    return i == nullptr ? nullptr : i->data;
}

int32_t BenchHost::RowBytes(QVKImageHandle image) const {
    const Image* i = Find(image);
    return i == nullptr ? 0 : i->rowBytes;
}

int32_t BenchHost::GetImageInfo(QVKImageHandle image, int32_t& modelIndex, int32_t& width, int32_t& height,
                                uint8_t*& data, int32_t& rowBytes) {
    const Image* i = Find(image);
    if (i == nullptr) return Fail();
    modelIndex = i->model;
    width = i->width;
    height = i->height;
    data = i->data;
    rowBytes = i->rowBytes;
    return 0;
}

int32_t BenchHost::CreateImage(QVKImageHandle& handle, int32_t modelIndex, int32_t width, int32_t height,
                               bool temporary, uint8_t*& data, int32_t& rowBytes) {
    if (!ValidModel(modelIndex) || width <= 0 || height <= 0) return Fail();
    Image& image = NewImage();
    image.model = modelIndex;
    image.width = width;
    image.height = height;
    image.createdByEngine = true;
    image.rowBytes = BytesPerPixel(modelIndex) * width;
    // Temporary images and masks skip the placement, so it waits for the actual result whatever
    // order the engine creates its images in.
    if (!temporary && modelIndex != QVKModelMask && placedData_ != nullptr) {
        image.data = placedData_;
        image.rowBytes = placedRowBytes_;
        placedData_ = nullptr;
    } else {
        // Best fit among the released buffers, so that a tile never takes the buffer a result needs.
        const size_t needed = image.Bytes();
        // With free buffers of 100 and 400 bytes, a request for 90 takes the 100 and leaves the
        // 400. A reused buffer keeps its old pixels; only a newly allocated one starts zeroed.
        auto best = freeBuffers_.end();
        for (auto it = freeBuffers_.begin(); it != freeBuffers_.end(); ++it)
            if (it->size() >= needed && (best == freeBuffers_.end() || it->size() < best->size())) best = it;
        if (best != freeBuffers_.end()) {
            image.buffer = std::move(*best);
            freeBuffers_.erase(best);
        } else {
            image.buffer = PixelBuffer(needed);
        }
        image.data = image.buffer.data();
    }
    // Counts stride times height, not the buffer's capacity, which can be larger after reuse.
    // GiveBack subtracts the same product, so stride and height must not change while the image is
    // live.
    liveCreatedBytes_ += image.Bytes();
    peakCreatedBytes_ = std::max(peakCreatedBytes_, liveCreatedBytes_);
    handle = &image;
    data = image.data;
    rowBytes = image.rowBytes;
    // The data pointer and stride are already set here, so the memory is usable although the
    // handle is null. With no handle to release it by, the record is remembered for ReleaseResult.
    if (temporary && workingImagesWithoutHandles) {
        handleless_.push_back(&image);
        handle = nullptr;
        return 1;
    }
    return 0;
}

int32_t BenchHost::ReleaseImage(QVKImageHandle handle) {
    Image* image = Find(handle);
    if (image == nullptr || !image->createdByEngine) return Fail();
    GiveBack(*image);
    return 0;
}

// An image without a mask is no error: the answer is 0 with a null handle and the empty default
// bounds.
int32_t BenchHost::GetImageMask(QVKImageHandle image, QVKImageHandle& maskHandle, QVKRect& maskBounds, bool& ownsMask) {
    const Image* i = Find(image);
    if (i == nullptr) return Fail();
    maskHandle = i->mask;
    maskBounds = i->maskBounds;
    ownsMask = false;
    return 0;
}

int32_t BenchHost::AttachImageMask(QVKImageHandle image, QVKImageHandle mask, const QVKRect& /*maskBounds*/,
                                   bool& releaseMask) {
    Image* i = Find(image);
    if (i == nullptr || Find(mask) == nullptr) return Fail();
    // The host keeps the mask with its image and gives both back together in ReleaseResult.
    i->attachedMask = mask;
    releaseMask = false;
    return 0;
}

int32_t BenchHost::CopyImageRegion(QVKImageHandle destination, int32_t destinationX, int32_t destinationY,
                                   QVKImageHandle source, int32_t sourceX, int32_t sourceY, int32_t width,
                                   int32_t height) {
    // Comes before the checks, so a declined copy never counts as an error.
    if (!provideCopy) return 1;
    Image* to = Find(destination);
    const Image* from = Find(source);
    if (to == nullptr || from == nullptr || to->model != from->model || width <= 0 || height <= 0) return Fail();
    // The sums are taken in 64 bits because an offset near the int32_t maximum plus the width
    // would overflow. An offset of 90 with a width of 20 gives 110 and fails on an image 100 wide.
    if (destinationX < 0 || destinationY < 0 || sourceX < 0 || sourceY < 0 ||
        int64_t{destinationX} + width > to->width || int64_t{destinationY} + height > to->height ||
        int64_t{sourceX} + width > from->width || int64_t{sourceY} + height > from->height)
        return Fail();
    const int64_t pixelBytes = BytesPerPixel(to->model);
    const size_t rowLength = static_cast<size_t>(pixelBytes * width);
    // With 3 bytes per pixel and a stride of 300, x = 10 and y = 2 start at byte 600 + 30 = 630.
    // Each image advances by its own stride, so the two may differ.
    uint8_t* out = to->data + int64_t{to->rowBytes} * destinationY + pixelBytes * destinationX;
    const uint8_t* in = from->data + int64_t{from->rowBytes} * sourceY + pixelBytes * sourceX;
    for (int32_t y = 0; y < height; ++y) {
        std::memcpy(out, in, rowLength);
        out += to->rowBytes;
        in += from->rowBytes;
    }
    return 0;
}

}  // namespace qvkbench
