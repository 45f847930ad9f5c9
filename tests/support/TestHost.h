// An in-memory host for the tests: images of any colour model with padded or negative row strides, masks
// with bounds and ownership flags, a log of every call with its arguments, any answer or a throw at any
// chosen call, and a count of the images the engine created and has not given back.
//
// It speaks to the engine only through the public header, as a real host does.
#ifndef QVK_TEST_HOST_H
#define QVK_TEST_HOST_H

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QVKFilters.h"

namespace qvktest {

enum class Op {
    GetImageInfo,
    CreateImage,
    ReleaseImage,
    GetImageMask,
    AttachImageMask,
    CopyImageRegion,
    BeginProgress,
    UpdateProgress,
};
const char* OpName(Op op);

// One host call as the engine made it. `text` is a stable rendering of operation and arguments (handles as
// the host's image numbers), so whole call sequences can be compared as strings.
struct HostCall {
    Op op;
    std::string text;
    int32_t answer = 0;
    bool threw = false;
    bool injected = false;  // a fault answered this call instead of the host's own behaviour
};

// How an injected fault answers. Answer: return `code`. Throw: throw a std::runtime_error.
// CreateNullHandle: CreateImage answers 0 with no handle. CreateNoPixels: CreateImage answers 1, no pixels.
// CreateHandleNoPixels: CreateImage answers 1 with a handle but no pixels; the host keeps that image (a
// handle given with a refused answer is not the engine's), and every other operation answers 1.
// CreateWithoutHandle: CreateImage answers 1 with pixels but no handle, as createWithoutHandle makes it do.
struct Fault {
    enum Kind {
        Answer,
        Throw,
        CreateNullHandle,
        CreateNoPixels,
        CreateHandleNoPixels,
        CreateWithoutHandle
    } kind = Answer;
    int32_t code = 2;
    static Fault Code(int32_t c) { return {Answer, c}; }
    static Fault Throws() { return {Throw, 0}; }
    static Fault NullHandle() { return {CreateNullHandle, 0}; }
    static Fault NoPixels() { return {CreateNoPixels, 0}; }
    static Fault HandleNoPixels() { return {CreateHandleNoPixels, 1}; }
    static Fault WithoutHandle() { return {CreateWithoutHandle, 1}; }
    std::string Describe() const;
};

// Where inaccessible (PROT_NONE) pages sit around an image's memory, so that any access past it faults.
// After: right after the end of the last stored row's pixels. Before: right before the first stored row.
// Guarded images live in their own mapping (reserved lazily, so a stride of a gigabyte costs only the
// pages touched), and the last stored row has no padding after it.
enum class Guard { None, After, Before };

// Memory layout of a host image.
struct Layout {
    int32_t padding = 0;          // bytes after each row's pixels, filled with a sentinel and checked
    bool bottomUp = false;        // negative rowBytes: data points at the top row, stored last
    bool exposePixels = true;     // false: GetImageInfo/CreateImage give no pixel pointer
    Guard guard = Guard::None;
};

class TestHost : public CQVKClientServices {
public:
    TestHost();
    ~TestHost();

    // --- images -------------------------------------------------------------------------------------------
    // A caller-owned image (a source or a mask), zero-filled. The engine must never release it unless it is
    // a mask handed over with ownsMask.
    QVKImageHandle AddImage(int32_t model, int32_t width, int32_t height, Layout layout = {});
    void SetMask(QVKImageHandle image, QVKImageHandle mask, QVKRect bounds, bool ownsMask);

    uint8_t* Row(QVKImageHandle image, int32_t y);
    int32_t RowBytes(QVKImageHandle image) const;
    int32_t Width(QVKImageHandle image) const;
    int32_t Height(QVKImageHandle image) const;
    int32_t Model(QVKImageHandle image) const;
    uint32_t Sample(QVKImageHandle image, int32_t x, int32_t y, int32_t channel);
    void SetSample(QVKImageHandle image, int32_t x, int32_t y, int32_t channel, uint32_t value);
    void Fill(QVKImageHandle image, uint32_t value);
    void FillRandom(QVKImageHandle image, uint32_t seed);
    // The pixel bytes of an image, row by row, without padding.
    std::vector<uint8_t> Pixels(QVKImageHandle image);
    // Sentinel bytes around the buffer and in row padding are intact. Of a row's padding the first and last
    // kCheckedPadding bytes carry the sentinel (all of it when shorter).
    bool PaddingIntact(QVKImageHandle image) const;
    static constexpr int64_t kCheckedPadding = 4096;
    // GetImageInfo reports `model` for `image` instead of its own (a host that misdescribes an image).
    void ReportModel(QVKImageHandle image, int32_t model);

    // The mask the engine attached to `image` with AttachImageMask, or null.
    QVKImageHandle AttachedMask(QVKImageHandle image) const;
    bool IsReleased(QVKImageHandle image) const;
    bool Exists(QVKImageHandle image) const;

    // Frees an image the host owns (a handed-over result, with any mask the host took over).
    void ReleaseByHost(QVKImageHandle image);

    // Images created through CreateImage with a handle that neither side has released.
    int32_t LiveCreatedImages() const;
    // Images created through CreateImage with a handle that the engine still holds: it never asked for their
    // release (whatever the host answered) and the host did not take them over. After a successful call that
    // is the result alone; after a failed one, none.
    int32_t EngineHeldImages() const;
    // How often the engine asked to release `image`, refused requests included.
    int32_t ReleaseRequests(QVKImageHandle image) const;
    // Created with temporary false.
    bool CreatedKept(QVKImageHandle image) const;
    // Images created without a handle (createWithoutHandle or the WithoutHandle fault): nobody can release them.
    int32_t HandlelessImages() const { return static_cast<int32_t>(handleless_.size()); }
    // The pixel bytes (as Pixels gives them) of the first image created kept, not temporary, without a handle:
    // a result the engine wrote into host memory it could not hand back. Empty when there is none.
    std::vector<uint8_t> KeptHandlelessPixels() const;
    // Handles the engine released that it did not own, released twice, or used after release; copies out of
    // range; unknown handles. Empty when the engine behaved.
    const std::vector<std::string>& Violations() const { return violations_; }

    // --- behaviour ----------------------------------------------------------------------------------------
    bool provideCopy = true;              // false: CopyImageRegion answers 1
    bool countOutOfRangeCopies = true;    // false: a copy out of range is refused without counting as a violation
    bool createWithoutHandle = false;     // CreateImage answers 1 with pixels and no handle
    Layout createdLayout;                 // layout of images made by CreateImage
    uint8_t createdFill = 0;              // the pixel bytes images made by CreateImage start with
    int32_t getMaskAnswer = 0;            // GetImageMask's answer when no fault applies
    bool attachSetsReleaseMask = false;   // AttachImageMask asks the engine to release the result mask
    int32_t beginProgressAnswer = 1;      // 1: no progress. 0 with progressActive and fullScale: progress on
    bool progressActive = true;
    int32_t fullScale = 100;
    int32_t firstUpdateAnswer = 0;        // answer to UpdateProgress(0)
    std::optional<int32_t> cancelAtReport;  // answer 1 to the Nth UpdateProgress after the first (0-based)
    // CreateImage answers kBudgetAnswer for an image of more bytes (padding included) than this.
    int64_t maxImageBytes = std::numeric_limits<int64_t>::max();
    static constexpr int32_t kBudgetAnswer = 23;
    // AttachImageMask's answer for a null image handle.
    static constexpr int32_t kNoImageAnswer = 24;

    // Enables progress reporting with the given full scale.
    void EnableProgress(int32_t scale = 100) {
        beginProgressAnswer = 0;
        progressActive = true;
        fullScale = scale;
    }

    // Fault at the call with this index (0-based, counting every call), once or from it on.
    void FailAt(size_t callIndex, Fault fault) { faults_[callIndex] = {fault, false}; }
    void FailFrom(size_t callIndex, Fault fault) { failFrom_ = {callIndex, fault}; }
    // Fault at the nth call (0-based) of one operation.
    void FailOp(Op op, int32_t nth, Fault fault) { opFaults_[{op, nth}] = fault; }
    // Called before every operation; may inspect the log (e.g. to drive a concurrent action).
    std::function<void(const HostCall&)> onCall;
    // Asked for every call that no fault set above applies to: a fault to answer with, or none.
    std::function<std::optional<Fault>(const HostCall&)> chooseFault;

    const std::vector<HostCall>& Calls() const { return calls_; }
    std::vector<std::string> CallTexts() const;
    std::vector<std::string> CallTexts(Op op) const;
    std::vector<int32_t> ProgressReports() const;
    void ClearLog() { calls_.clear(); opCounts_.clear(); }

    // --- CQVKClientServices -------------------------------------------------------------------------------
    int32_t GetImageInfo(QVKImageHandle image, int32_t& modelIndex, int32_t& width, int32_t& height,
                         uint8_t*& data, int32_t& rowBytes) override;
    int32_t CreateImage(QVKImageHandle& image, int32_t modelIndex, int32_t width, int32_t height, bool temporary,
                        uint8_t*& data, int32_t& rowBytes) override;
    int32_t ReleaseImage(QVKImageHandle image) override;
    int32_t GetImageMask(QVKImageHandle image, QVKImageHandle& maskHandle, QVKRect& maskBounds,
                         bool& ownsMask) override;
    int32_t AttachImageMask(QVKImageHandle image, QVKImageHandle mask, const QVKRect& maskBounds,
                            bool& releaseMask) override;
    int32_t CopyImageRegion(QVKImageHandle destination, int32_t destinationX, int32_t destinationY,
                            QVKImageHandle source, int32_t sourceX, int32_t sourceY, int32_t width,
                            int32_t height) override;
    int32_t BeginProgress(bool& active, int32_t& fullScale) override;
    int32_t UpdateProgress(int32_t position) override;

    struct Image;

private:
    Image* Find(QVKImageHandle handle) const;
    Image& Get(QVKImageHandle handle) const;
    std::string Name(QVKImageHandle handle) const;
    Image& Allocate(int32_t model, int32_t width, int32_t height, Layout layout);
    // Logs the call and applies any injected fault: returns the fault to act on, if any.
    std::optional<Fault> Enter(Op op, std::string text);
    int32_t Leave(int32_t answer);
    int32_t Act(const Fault& fault);

    std::map<uintptr_t, std::unique_ptr<Image>> images_;
    std::vector<std::unique_ptr<Image>> handleless_;
    uintptr_t nextId_ = 1;
    std::vector<HostCall> calls_;
    std::map<Op, int32_t> opCounts_;
    std::map<size_t, std::pair<Fault, bool>> faults_;
    std::optional<std::pair<size_t, Fault>> failFrom_;
    std::map<std::pair<Op, int32_t>, Fault> opFaults_;
    std::vector<std::string> violations_;
    int32_t updateCount_ = 0;
};

// Bytes per pixel and channels of each colour model, as a host knows them.
int32_t BytesPerPixel(int32_t model);
int32_t Channels(int32_t model);
int32_t BitsPerChannel(int32_t model);

QVKRect Rect(int32_t left, int32_t right, int32_t top, int32_t bottom);
std::string ToString(const QVKRect& rect);
inline bool operator==(const QVKRect& a, const QVKRect& b) {
    return a.left == b.left && a.right == b.right && a.top == b.top && a.bottom == b.bottom;
}

}  // namespace qvktest

#endif
