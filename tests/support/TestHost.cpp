/*
 * Plays the host that the filters call: it owns the memory of the images, answers the host calls
 * and logs them, so that a test can afterwards examine log, violations and pixels. A host call
 * normally passes through Enter, which logs it and looks for a fault; then either Act plays that
 * fault or the method does its work, and Leave records the answer. Handles are ids into `images_`,
 * where an image stays after its release so that it can still be examined. Requests that break the
 * contract are collected as violations, while a test's own use of an unknown handle throws.
 */
#include "TestHost.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <sstream>
#include <stdexcept>

namespace qvktest {

namespace {

constexpr uint8_t kSentinel = 0xA5;
constexpr size_t kGuardBytes = 64;

struct ModelInfo {
    int32_t channels, bitsPerChannel;
};
// Indexed by the colour model, 0 to 8. The lookups below do not check the index; CreateImage
// refuses other values before it gets that far, and tests must pass a valid model to AddImage.
constexpr ModelInfo kModels[9] = {{1, 1}, {1, 8}, {1, 8}, {3, 8}, {3, 8}, {4, 8}, {1, 16}, {3, 16}, {4, 16}};

// The stretch of `padding` bytes after a row that carries the sentinel: all of it, or its first and last
// kCheckedPadding bytes (an overrun starts at one end), so that a padding of a gigabyte costs two pages.
template <typename Visit>
void ForEachCheckedPaddingByte(uint8_t* rowEnd, int64_t padding, Visit&& visit) {
    const int64_t checked = TestHost::kCheckedPadding;
    // Up to this length the two checked ends would meet or overlap, so the whole padding is
    // visited once. Allocate writes and PaddingIntact reads through this same function, which
    // keeps them agreed on which bytes carry the sentinel.
    if (padding <= 2 * checked) {
        for (int64_t b = 0; b < padding; ++b)
            visit(rowEnd[b]);
        return;
    }
    for (int64_t b = 0; b < checked; ++b)
        visit(rowEnd[b]);
    for (int64_t b = padding - checked; b < padding; ++b)
        visit(rowEnd[b]);
}

}  // namespace

// The memory of one image: `span` bytes of stored rows from `first`, with sentinel bytes before and after
// them, and for a guarded layout inaccessible pages around it all.
class ImageMemory {
public:
    ImageMemory(int64_t span, Guard guard) {
        if (guard == Guard::None) {
            heap_.assign(static_cast<size_t>(span) + 2 * kGuardBytes, kSentinel);
            first = heap_.data() + kGuardBytes;
            lead_ = {heap_.data(), kGuardBytes};
            tail_ = {first + span, kGuardBytes};
            return;
        }
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        // Rounds the span up to whole pages and adds one page on each side. With pages of 4096
        // bytes, a span of 5000 gives a body of 8192 and a mapping of 16384.
        const size_t body = (static_cast<size_t>(span) + page - 1) / page * page;
        mapSize_ = body + 2 * page;
        // Reserved lazily: only the pages that are touched take memory.
        void* mapped =
            mmap(nullptr, mapSize_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (mapped == MAP_FAILED) throw std::runtime_error("test host cannot map an image");
        map_ = static_cast<uint8_t*>(mapped);
        mprotect(map_, page, PROT_NONE);
        mprotect(map_ + page + body, page, PROT_NONE);
        uint8_t* bodyStart = map_ + page;
        // Only one end of the rows can touch an inaccessible page, because the span rarely fills
        // its pages. With a span of 5000 in a body of 8192, Guard::After starts the rows at offset
        // 3192, so the first byte past them faults; otherwise they start at offset 0 and the byte
        // before them faults. The 3192 spare bytes on the other side carry the sentinel, so a
        // stray write there shows up in EndsIntact instead.
        first = guard == Guard::After ? bodyStart + (body - static_cast<size_t>(span)) : bodyStart;
        lead_ = {bodyStart, static_cast<size_t>(first - bodyStart)};
        tail_ = {first + span, static_cast<size_t>(bodyStart + body - (first + span))};
        std::memset(lead_.first, kSentinel, lead_.second);
        std::memset(tail_.first, kSentinel, tail_.second);
    }
    ~ImageMemory() {
        if (map_ != nullptr) munmap(map_, mapSize_);
    }
    // The object owns its mapping, and `first`, `lead_` and `tail_` point into its own memory; a
    // copy would unmap the pages twice and point into another object's buffer.
    ImageMemory(const ImageMemory&) = delete;
    ImageMemory& operator=(const ImageMemory&) = delete;

    bool EndsIntact() const {
        for (const auto& [start, length] : {lead_, tail_})
            for (size_t b = 0; b < length; ++b)
                if (start[b] != kSentinel) return false;
        return true;
    }

    uint8_t* first = nullptr;

private:
    std::vector<uint8_t> heap_;
    uint8_t* map_ = nullptr;
    size_t mapSize_ = 0;
    std::pair<uint8_t*, size_t> lead_{nullptr, 0}, tail_{nullptr, 0};
};

int32_t Channels(int32_t model) { return kModels[model].channels; }
int32_t BitsPerChannel(int32_t model) { return kModels[model].bitsPerChannel; }
// Rounds up to whole bytes, so model 0 with its single bit still takes (1 + 7) / 8 = 1 byte per
// pixel, and model 7 takes (48 + 7) / 8 = 6.
int32_t BytesPerPixel(int32_t model) { return (Channels(model) * BitsPerChannel(model) + 7) / 8; }

QVKRect Rect(int32_t left, int32_t right, int32_t top, int32_t bottom) { return QVKRect{left, right, top, bottom}; }

std::string ToString(const QVKRect& r) {
    std::ostringstream out;
    out << "{" << r.left << "," << r.right << "," << r.top << "," << r.bottom << "}";
    return out.str();
}

const char* OpName(Op op) {
    switch (op) {
        case Op::GetImageInfo: return "GetImageInfo";
        case Op::CreateImage: return "CreateImage";
        case Op::ReleaseImage: return "ReleaseImage";
        case Op::GetImageMask: return "GetImageMask";
        case Op::AttachImageMask: return "AttachImageMask";
        case Op::CopyImageRegion: return "CopyImageRegion";
        case Op::BeginProgress: return "BeginProgress";
        case Op::UpdateProgress: return "UpdateProgress";
    }
    return "?";
}

std::string Fault::Describe() const {
    switch (kind) {
        case Answer: return "answer " + std::to_string(code);
        case Throw: return "throw";
        case CreateNullHandle: return "answer 0, no outputs";
        case CreateNoPixels: return "answer 1, no outputs";
        case CreateHandleNoPixels:
            return "answer 1, a handle but no pixels";
        case CreateWithoutHandle: return "answer 1, pixels but no handle";
    }
    return "?";
}

struct TestHost::Image {
    // The key in `images_` and, cast to a pointer, the handle itself. A handle is therefore never
    // a real address and must not be dereferenced.
    uintptr_t id = 0;
    int32_t model = 0, width = 0, height = 0;
    Layout layout;
    std::unique_ptr<ImageMemory> memory;
    uint8_t* data = nullptr;
    int32_t rowBytes = 0;
    // Replaces the model in the answer of GetImageInfo only; storage and row length go on
    // following `model`.
    std::optional<int32_t> reportedModel;
    bool createdByEngine = false;
    bool createdKept = false;
    // Whether a ReleaseImage would be legitimate now. CreateImage sets it, GetImageMask sets it on
    // a mask it hands over, and AttachImageMask clears it when the host takes the mask.
    bool engineMayRelease = false;
    bool released = false;
    // Counts what the engine asked for, while `released` says what the host did. They differ when
    // a fault answers ReleaseImage, and when the host releases an image itself.
    int32_t releaseRequests = 0;
    QVKImageHandle mask = nullptr;
    QVKRect maskBounds{0, -1, 0, -1};
    bool ownsMask = false;
    QVKImageHandle attachedMask = nullptr;
    bool hostTookAttachedMask = false;

    int64_t RowLength() const { return int64_t{BytesPerPixel(model)} * width; }
    int64_t Stride() const { return RowLength() + layout.padding; }
    // Stored rows followed by padding in memory: all but the last one of a guarded layout.
    int32_t PaddedRows() const { return layout.guard == Guard::None ? height : height - 1; }
};

namespace {

// Collects the pixel bytes from row 0 down, without padding. Stepping by the signed `rowBytes`
// makes images with equal pixels compare equal even if one is stored bottom-up or padded
// differently.
std::vector<uint8_t> RowsOf(const TestHost::Image& i) {
    std::vector<uint8_t> bytes;
    bytes.reserve(static_cast<size_t>(i.RowLength() * i.height));
    for (int32_t y = 0; y < i.height; ++y) {
        const uint8_t* row = i.data + int64_t{i.rowBytes} * y;
        bytes.insert(bytes.end(), row, row + i.RowLength());
    }
    return bytes;
}

}  // namespace

TestHost::TestHost() = default;
TestHost::~TestHost() = default;

TestHost::Image& TestHost::Allocate(int32_t model, int32_t width, int32_t height, Layout layout) {
    auto image = std::make_unique<Image>();
    image->model = model;
    image->width = width;
    image->height = height;
    image->layout = layout;
    const int64_t stride = image->Stride();
    // A guarded image ends with the last pixel of its last stored row, so that nothing separates
    // it from the guard page. For 3 bytes per pixel, width 10, height 4 and padding 6, the stride
    // is 36: the span is 144 bytes unguarded, but 36 * 3 + 30 = 138 guarded.
    const int64_t span = layout.guard == Guard::None ? stride * height : stride * (height - 1) + image->RowLength();
    image->memory = std::make_unique<ImageMemory>(span, layout.guard);
    uint8_t* first = image->memory->first;
    for (int32_t y = 0; y < height; ++y) std::memset(first + stride * y, 0, static_cast<size_t>(image->RowLength()));
    for (int32_t y = 0; y < image->PaddedRows(); ++y)
        ForEachCheckedPaddingByte(first + stride * y + image->RowLength(), layout.padding,
                                  [](uint8_t& byte) { byte = kSentinel; });
    // A bottom-up image hands out the address of its last stored row and a negative step, so row 0
    // lies highest in memory. With height 4, row 3 is found at `first`. The sentinel loops count
    // stored rows from `first` and need not know the direction.
    if (layout.bottomUp) {
        image->data = first + stride * (height - 1);
        image->rowBytes = static_cast<int32_t>(-stride);
    } else {
        image->data = first;
        image->rowBytes = static_cast<int32_t>(stride);
    }
    // Taken before the move below. Only the owning pointer moves into the map, so the reference
    // stays valid.
    Image& ref = *image;
    ref.id = nextId_++;
    images_[ref.id] = std::move(image);
    return ref;
}

QVKImageHandle TestHost::AddImage(int32_t model, int32_t width, int32_t height, Layout layout) {
    return reinterpret_cast<QVKImageHandle>(Allocate(model, width, height, layout).id);
}

void TestHost::SetMask(QVKImageHandle image, QVKImageHandle mask, QVKRect bounds, bool ownsMask) {
    Image& owner = Get(image);
    owner.mask = mask;
    owner.maskBounds = bounds;
    owner.ownsMask = ownsMask;
}

// Host calls use Find and turn a null result into a recorded violation, since a bad handle there
// comes from the engine. The test's own accessors use Get, which throws.
TestHost::Image* TestHost::Find(QVKImageHandle handle) const {
    auto it = images_.find(reinterpret_cast<uintptr_t>(handle));
    return it == images_.end() ? nullptr : it->second.get();
}

TestHost::Image& TestHost::Get(QVKImageHandle handle) const {
    Image* image = Find(handle);
    if (image == nullptr) throw std::logic_error("test uses an unknown image handle");
    return *image;
}

std::string TestHost::Name(QVKImageHandle handle) const {
    if (handle == nullptr) return "null";
    Image* image = Find(handle);
    return image == nullptr ? "?" : "#" + std::to_string(image->id);
}

uint8_t* TestHost::Row(QVKImageHandle image, int32_t y) {
    Image& i = Get(image);
    return i.data + int64_t{i.rowBytes} * y;
}
int32_t TestHost::RowBytes(QVKImageHandle image) const { return Get(image).rowBytes; }
int32_t TestHost::Width(QVKImageHandle image) const { return Get(image).width; }
int32_t TestHost::Height(QVKImageHandle image) const { return Get(image).height; }
int32_t TestHost::Model(QVKImageHandle image) const { return Get(image).model; }

uint32_t TestHost::Sample(QVKImageHandle image, int32_t x, int32_t y, int32_t channel) {
    Image& i = Get(image);
    uint8_t* pixel = Row(image, y) + int64_t{BytesPerPixel(i.model)} * x;
    if (BitsPerChannel(i.model) == 16) {
        uint16_t v;
        // Copied bytewise because an odd padding can put a 16-bit sample at an odd address, where
        // reading it through a uint16_t pointer would be undefined.
        std::memcpy(&v, pixel + 2 * channel, 2);
        return v;
    }
    return pixel[channel];
}

void TestHost::SetSample(QVKImageHandle image, int32_t x, int32_t y, int32_t channel, uint32_t value) {
    Image& i = Get(image);
    uint8_t* pixel = Row(image, y) + int64_t{BytesPerPixel(i.model)} * x;
    if (BitsPerChannel(i.model) == 16) {
        const uint16_t v = static_cast<uint16_t>(value);
        std::memcpy(pixel + 2 * channel, &v, 2);
    } else {
        pixel[channel] = static_cast<uint8_t>(value);
    }
}

void TestHost::Fill(QVKImageHandle image, uint32_t value) {
    Image& i = Get(image);
    for (int32_t y = 0; y < i.height; ++y)
        for (int32_t x = 0; x < i.width; ++x)
            for (int32_t c = 0; c < Channels(i.model); ++c) SetSample(image, x, y, c, value);
}

void TestHost::FillRandom(QVKImageHandle image, uint32_t seed) {
    Image& i = Get(image);
    // The generator's sequence is fixed by the standard, so a seed gives the same bytes on each
    // run. Filling by logical row and skipping the padding gives images of equal model and size
    // the same pixels whatever their layout, and leaves the sentinels in place.
    std::mt19937 random(seed);
    for (int32_t y = 0; y < i.height; ++y) {
        uint8_t* row = Row(image, y);
        for (int64_t b = 0; b < i.RowLength(); ++b) row[b] = static_cast<uint8_t>(random());
    }
}

std::vector<uint8_t> TestHost::Pixels(QVKImageHandle image) {
    return RowsOf(Get(image));
}

std::vector<uint8_t> TestHost::KeptHandlelessPixels() const {
    for (const auto& image : handleless_)
        if (image->createdKept) return RowsOf(*image);
    return {};
}

bool TestHost::PaddingIntact(QVKImageHandle image) const {
    const Image& i = Get(image);
    // The ends are checked first, then the gaps between rows. The walk uses the positive stride
    // from `first`, not `data` and `rowBytes`, and so also fits bottom-up images.
    if (!i.memory->EndsIntact()) return false;
    bool intact = true;
    for (int32_t y = 0; y < i.PaddedRows(); ++y)
        ForEachCheckedPaddingByte(i.memory->first + i.Stride() * y + i.RowLength(), i.layout.padding,
                                  [&intact](uint8_t byte) { intact = intact && byte == kSentinel; });
    return intact;
}

void TestHost::ReportModel(QVKImageHandle image, int32_t model) {
    Get(image).reportedModel = model;
}

QVKImageHandle TestHost::AttachedMask(QVKImageHandle image) const { return Get(image).attachedMask; }
bool TestHost::IsReleased(QVKImageHandle image) const { return Get(image).released; }
bool TestHost::Exists(QVKImageHandle image) const { return Find(image) != nullptr; }

void TestHost::ReleaseByHost(QVKImageHandle image) {
    Image& i = Get(image);
    // Leaves `releaseRequests` alone, so a release by the host is not mistaken for one the engine
    // asked for. An attached mask goes with its image only if the host took it over.
    i.released = true;
    if (i.attachedMask != nullptr && i.hostTookAttachedMask) Get(i.attachedMask).released = true;
}

int32_t TestHost::LiveCreatedImages() const {
    int32_t live = 0;
    for (const auto& entry : images_)
        if (entry.second->createdByEngine && !entry.second->released) ++live;
    return live;
}

int32_t TestHost::EngineHeldImages() const {
    int32_t held = 0;
    for (const auto& entry : images_) {
        const Image& i = *entry.second;
        // Goes by what the engine still has to do: an image drops out once its release was
        // requested, even if refused, or once the host took it as an attached mask. A source's own
        // mask is never counted, as the engine did not create it.
        if (i.createdByEngine && i.engineMayRelease && i.releaseRequests == 0) ++held;
    }
    return held;
}

int32_t TestHost::ReleaseRequests(QVKImageHandle image) const {
    return Get(image).releaseRequests;
}
bool TestHost::CreatedKept(QVKImageHandle image) const {
    return Get(image).createdKept;
}

std::vector<std::string> TestHost::CallTexts() const {
    std::vector<std::string> texts;
    for (const HostCall& call : calls_) texts.push_back(call.text);
    return texts;
}

std::vector<std::string> TestHost::CallTexts(Op op) const {
    std::vector<std::string> texts;
    for (const HostCall& call : calls_)
        if (call.op == op) texts.push_back(call.text);
    return texts;
}

std::vector<int32_t> TestHost::ProgressReports() const {
    std::vector<int32_t> positions;
    // Skips the 15 characters of "UpdateProgress("; std::stoi stops at the closing bracket, so
    // "UpdateProgress(42)" gives 42. Changing the logged text breaks this. Reports answered by a
    // fault are included.
    for (const HostCall& call : calls_)
        if (call.op == Op::UpdateProgress) positions.push_back(std::stoi(call.text.substr(15)));
    return positions;
}

// Logs the call before choosing a fault, so faulted calls appear in the log too. `index` counts
// all calls from 0, `nth` only those of the same operation.
std::optional<Fault> TestHost::Enter(Op op, std::string text) {
    calls_.push_back(HostCall{op, std::move(text)});
    if (onCall) onCall(calls_.back());
    const size_t index = calls_.size() - 1;
    const int32_t nth = opCounts_[op]++;
    std::optional<Fault> fault;
    // Later matches override earlier ones: a fault for this index gives way to `failFrom_`, and
    // both give way to one set for the nth call of this operation. `chooseFault` is asked only if
    // none of them applied.
    if (auto once = faults_.find(index); once != faults_.end()) fault = once->second.first;
    if (failFrom_ && index >= failFrom_->first) fault = failFrom_->second;
    if (auto byOp = opFaults_.find({op, nth}); byOp != opFaults_.end()) fault = byOp->second;
    if (!fault && chooseFault) fault = chooseFault(calls_.back());
    calls_.back().injected = fault.has_value();
    return fault;
}

int32_t TestHost::Leave(int32_t answer) {
    // Fills in the entry that Enter appended, so a method must not enter another host call before
    // it leaves.
    calls_.back().answer = answer;
    return answer;
}

int32_t TestHost::Act(const Fault& fault) {
    switch (fault.kind) {
        case Fault::Throw:
            // A thrown call never reaches Leave, so its recorded answer means nothing. Readers of
            // the log must look at `threw` as well, as BrokenPromises does.
            calls_.back().threw = true;
            throw std::runtime_error("host failure injected by the test");
        case Fault::CreateNullHandle: return Leave(0);
        case Fault::CreateNoPixels: return Leave(1);
        case Fault::CreateHandleNoPixels:
            return Leave(1);  // CreateImage gives its handle before acting
        case Fault::CreateWithoutHandle: return Leave(1);  // CreateImage acts on it itself
        case Fault::Answer: return Leave(fault.code);
    }
    return Leave(fault.code);
}

int32_t TestHost::GetImageInfo(QVKImageHandle image, int32_t& modelIndex, int32_t& width, int32_t& height,
                               uint8_t*& data, int32_t& rowBytes) {
    // A faulted call returns before any output is written, so the caller's variables keep the
    // values they had.
    if (auto fault = Enter(Op::GetImageInfo, "GetImageInfo(" + Name(image) + ")")) return Act(*fault);
    Image* i = Find(image);
    if (i == nullptr || i->released) {
        violations_.push_back("GetImageInfo of unknown or released image " + Name(image));
        return Leave(20);
    }
    modelIndex = i->reportedModel.value_or(i->model);
    width = i->width;
    height = i->height;
    // A layout that hides its pixels still answers 0, but with a null pointer and a row step of 0;
    // the caller cannot tell this from the answer alone.
    data = i->layout.exposePixels ? i->data : nullptr;
    rowBytes = i->layout.exposePixels ? i->rowBytes : 0;
    return Leave(0);
}

int32_t TestHost::CreateImage(QVKImageHandle& image, int32_t modelIndex, int32_t width, int32_t height,
                              bool temporary, uint8_t*& data, int32_t& rowBytes) {
    std::ostringstream text;
    text << "CreateImage(model=" << modelIndex << ", " << width << "x" << height
         << (temporary ? ", temporary)" : ", kept)");
    const std::optional<Fault> fault = Enter(Op::CreateImage, text.str());
    const bool withoutHandle = createWithoutHandle || (fault && fault->kind == Fault::CreateWithoutHandle);
    // CreateWithoutHandle is let through, because it needs a real image whose pixels can be handed
    // out. The other faults end here.
    if (fault && fault->kind != Fault::CreateWithoutHandle) {
        if (fault->kind == Fault::CreateHandleNoPixels && modelIndex >= 0 && modelIndex <= 8 && width > 0 &&
            height > 0) {
            // Allocates a 1x1 image just so that the handle is a known one, and leaves `data` and
            // `rowBytes` unwritten. The image is not marked as the engine's, so a ReleaseImage of
            // it is recorded as a violation and EngineHeldImages ignores it.
            image = reinterpret_cast<QVKImageHandle>(Allocate(modelIndex, 1, 1, {}).id);
        }
        return Act(*fault);
    }
    if (modelIndex < 0 || modelIndex > 8 || width <= 0 || height <= 0) {
        violations_.push_back("CreateImage with invalid arguments: " + text.str());
        return Leave(20);
    }
    // Over the budget exactly when rowBytes x height is; compared by division so that no product overflows.
    const int64_t stride = int64_t{BytesPerPixel(modelIndex)} * width + createdLayout.padding;
    // With a budget of 1000 bytes and height 3 the limit is 1000 / 3 = 333: a stride of 333 passes
    // with 999 bytes, and 334 is refused with 1002. The check above has already ruled out a height
    // of 0.
    if (stride > maxImageBytes / height) return Leave(kBudgetAnswer);
    Image& created = Allocate(modelIndex, width, height, createdLayout);
    // Allocate has already zeroed the rows, so a fill of 0 needs no pass. Only the pixel bytes of
    // each row are filled, as the padding must keep its sentinels.
    if (createdFill != 0)
        for (int32_t y = 0; y < height; ++y)
            std::memset(created.data + int64_t{created.rowBytes} * y, createdFill,
                        static_cast<size_t>(created.RowLength()));
    created.createdByEngine = true;
    created.createdKept = !temporary;
    created.engineMayRelease = true;
    data = created.layout.exposePixels ? created.data : nullptr;
    rowBytes = created.layout.exposePixels ? created.rowBytes : 0;
    if (withoutHandle) {
        // Keep the pixels alive but forget the handle: nobody can ever release it.
        handleless_.push_back(std::move(images_[created.id]));
        // The emptied entry has to go, because the loops over `images_` dereference each one.
        // `created` is still valid, as the Image itself did not move.
        images_.erase(created.id);
        return Leave(1);
    }
    image = reinterpret_cast<QVKImageHandle>(created.id);
    return Leave(0);
}

int32_t TestHost::ReleaseImage(QVKImageHandle image) {
    const std::optional<Fault> fault = Enter(Op::ReleaseImage, "ReleaseImage(" + Name(image) + ")");
    // The engine's request counts whatever the host answers: it must never ask twice or for what it does
    // not own, and a refused release is the host's to deal with.
    Image* i = Find(image);
    if (i == nullptr) {
        violations_.push_back("ReleaseImage of unknown handle");
    } else {
        // Tested before the counter goes up, so the first request passes and the second is
        // recorded, even if the host refused the first.
        if (i->released || i->releaseRequests > 0) violations_.push_back("ReleaseImage twice of " + Name(image));
        if (!i->engineMayRelease)
            violations_.push_back("ReleaseImage of an image the engine does not own: " + Name(image));
        ++i->releaseRequests;
    }
    // Comes after the bookkeeping but before `released` is set: the request counts, yet the image
    // stays live.
    if (fault) return Act(*fault);
    if (i == nullptr) return Leave(20);
    i->released = true;
    return Leave(0);
}

int32_t TestHost::GetImageMask(QVKImageHandle image, QVKImageHandle& maskHandle, QVKRect& maskBounds,
                               bool& ownsMask) {
    if (auto fault = Enter(Op::GetImageMask, "GetImageMask(" + Name(image) + ")")) return Act(*fault);
    if (getMaskAnswer != 0) return Leave(getMaskAnswer);
    Image* i = Find(image);
    if (i == nullptr) {
        violations_.push_back("GetImageMask of unknown handle");
        return Leave(20);
    }
    maskHandle = i->mask;
    maskBounds = i->maskBounds;
    ownsMask = i->ownsMask;
    // Handing over an owned mask is what entitles the engine to release it. Without this mark, as
    // for a mask it does not own, the release would be recorded as a violation.
    if (i->mask != nullptr && i->ownsMask) {
        if (Image* mask = Find(i->mask)) mask->engineMayRelease = true;
    }
    return Leave(0);
}

int32_t TestHost::AttachImageMask(QVKImageHandle image, QVKImageHandle mask, const QVKRect& maskBounds,
                                  bool& releaseMask) {
    if (auto fault = Enter(Op::AttachImageMask,
                           "AttachImageMask(" + Name(image) + ", " + Name(mask) + ", " + ToString(maskBounds) + ")"))
        return Act(*fault);
    // A result the host made without a handle has nothing to attach to: refused, as a host would refuse it.
    if (image == nullptr) return Leave(kNoImageAnswer);
    Image* target = Find(image);
    Image* attached = Find(mask);
    if (target == nullptr || attached == nullptr) {
        violations_.push_back("AttachImageMask with unknown handles");
        return Leave(20);
    }
    target->attachedMask = mask;
    releaseMask = attachSetsReleaseMask;
    // Exactly one side ends up responsible for the mask. If the engine is told to release it, the
    // mask stays counted in EngineHeldImages until it asks; otherwise the host has it, the count
    // drops, and a later ReleaseImage by the engine is a violation.
    target->hostTookAttachedMask = !attachSetsReleaseMask;
    if (!attachSetsReleaseMask) attached->engineMayRelease = false;
    return Leave(0);
}

int32_t TestHost::CopyImageRegion(QVKImageHandle destination, int32_t destinationX, int32_t destinationY,
                                  QVKImageHandle source, int32_t sourceX, int32_t sourceY, int32_t width,
                                  int32_t height) {
    std::ostringstream text;
    text << "CopyImageRegion(" << Name(destination) << " @" << destinationX << "," << destinationY << " <- "
         << Name(source) << " @" << sourceX << "," << sourceY << " " << width << "x" << height << ")";
    if (auto fault = Enter(Op::CopyImageRegion, text.str())) return Act(*fault);
    // An unfaulted answer of 1 means that this host offers no copying; the caller has to move the
    // pixels itself.
    if (!provideCopy) return Leave(1);
    Image* to = Find(destination);
    Image* from = Find(source);
    // The 64-bit parameters keep `x + extent` from overflowing on large coordinates. For a limit
    // of 10, an extent of 6 fits at 4 (4 + 6 = 10) but not at 5.
    const auto inside = [](int64_t x, int64_t extent, int64_t limit) { return x >= 0 && x + extent <= limit; };
    // Rows are copied as raw bytes, so the two images need equal pixel sizes, not equal models:
    // models 1 and 2 may be mixed, 2 and 3 may not.
    if (to == nullptr || from == nullptr || to->released || from->released || width <= 0 || height <= 0 ||
        BytesPerPixel(to->model) != BytesPerPixel(from->model) || !inside(destinationX, width, to->width) ||
        !inside(destinationY, height, to->height) || !inside(sourceX, width, from->width) ||
        !inside(sourceY, height, from->height)) {
        // A host whose own mask bounds misled the engine refuses such a copy; otherwise it is the engine's fault.
        if (countOutOfRangeCopies || to == nullptr || from == nullptr || to->released || from->released)
            violations_.push_back("CopyImageRegion out of range or of unknown images: " + text.str());
        return Leave(20);
    }
    const int64_t bytesPerPixel = BytesPerPixel(to->model);
    for (int32_t y = 0; y < height; ++y) {
        std::memcpy(to->data + int64_t{to->rowBytes} * (destinationY + y) + bytesPerPixel * destinationX,
                    from->data + int64_t{from->rowBytes} * (sourceY + y) + bytesPerPixel * sourceX,
                    static_cast<size_t>(bytesPerPixel * width));
    }
    return Leave(0);
}

int32_t TestHost::BeginProgress(bool& active, int32_t& scale) {
    // Reset before Enter, so that the count of reports starts anew even when this call is answered
    // by a fault.
    updateCount_ = 0;
    if (auto fault = Enter(Op::BeginProgress, "BeginProgress()")) return Act(*fault);
    if (beginProgressAnswer == 0) {
        active = progressActive;
        scale = fullScale;
    }
    return Leave(beginProgressAnswer);
}

int32_t TestHost::UpdateProgress(int32_t position) {
    if (auto fault = Enter(Op::UpdateProgress, "UpdateProgress(" + std::to_string(position) + ")")) return Act(*fault);
    // Reports answered by a fault have returned above and do not advance this count.
    const int32_t index = updateCount_++;
    if (index == 0) return Leave(firstUpdateAnswer);
    // `cancelAtReport` counts from 0 after the first report, which has its own answer. A value of
    // 0 cancels at the second UpdateProgress and 2 at the fourth; only that one report is answered
    // with 1.
    if (cancelAtReport && index - 1 == *cancelAtReport) return Leave(1);
    return Leave(0);
}

}  // namespace qvktest
