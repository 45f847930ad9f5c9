#include "StreamingBlur.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "ImageHost.h"
#include "Progress.h"

namespace qvk {
namespace {

int32_t Width(const QVKRect& rect) {
    return rect.right - rect.left + 1;
}
int32_t Height(const QVKRect& rect) {
    return rect.bottom - rect.top + 1;
}

// What the encoder meets when the stream ends early: the reason is the engine's or the file's, reported
// after the band calls have ended.
struct StreamEnded : FilterError {
    StreamEnded() : FilterError("the blur failed") {}
};

// A plane of rows, of which only a window is held: rows [top, top + rows.size()).
struct RowWindow {
    std::deque<std::vector<uint8_t>> rows;
    int32_t top = 0;
    uint8_t* Row(int32_t y) { return rows[static_cast<size_t>(y - top)].data(); }
    void DropBelow(int32_t y) {
        while (top < y && !rows.empty()) {
            rows.pop_front();
            ++top;
        }
    }
};

// What all band calls share: the source rows decoded so far and the result rows not yet encoded.
class Stream final : public Rows {
public:
    Stream(RowReader& reader, const QVKRect& target, KernelExtent extent, int32_t aheadRows)
        : Rows(Width(target), Height(target), reader.Header().image.model, reader.Header().description.hasAlpha, false),
          reader_(reader),
          source_(reader.Header().image),
          target_(target),
          extent_(extent),
          aheadRows_(aheadRows),
          written_(static_cast<size_t>(Height(target)), 0) {}

    // Source rows [y, y + h) of colour (or of the alpha) into `to`, at (toX, 0) of its rows.
    bool ReadSource(bool alpha, int32_t x, int32_t y, int32_t w, int32_t h, HostImage& to, int32_t toX, int32_t toY) {
        if (x < 0 || y < 0 || w < 1 || h < 1 || int64_t{x} + w > source_.width || int64_t{y} + h > source_.height) {
            return false;
        }
        std::lock_guard<std::mutex> lock(sourceMutex_);
        if (failed_.load()) return false;
        // Source rows that no unfinished result row reaches.
        const int32_t needed = target_.top + completeRows_.load() + extent_.firstOffset;
        sourceColour_.DropBelow(needed);
        sourceAlpha_.DropBelow(needed);
        try {
            Decode(y + h);
        } catch (...) {
            std::lock_guard<std::mutex> resultLock(mutex_);
            Fail(std::current_exception());
            return false;
        }
        RowWindow& window = alpha ? sourceAlpha_ : sourceColour_;
        if (y < window.top) return false;  // dropped: no tile should need it again
        const size_t pixel = alpha ? 1 : BytesPerPixel(source_.model);
        for (int32_t r = 0; r < h; ++r) {
            std::memcpy(to.data + static_cast<size_t>(toY + r) * to.rowBytes + pixel * toX,
                        window.Row(y + r) + pixel * x, pixel * w);
        }
        return true;
    }

    // A finished tile of colour (or alpha) at result position (x, y) in target coordinates, w x h pixels.
    bool WriteResult(bool alpha, int32_t x, int32_t y, int32_t w, int32_t h, const HostImage& from) {
        std::unique_lock<std::mutex> lock(mutex_);
        // Held back while the encoder is far behind the rows it has asked for, so the rows in memory stay
        // bounded. The engine works through its tiles row by row, so a tile the encoder waits for is never
        // one held back.
        changed_.wait(lock, [&] { return failed_ || y + h <= std::max(resultColour_.top, wanted_) + aheadRows_; });
        if (failed_) return false;
        if (x < 0 || y < 0 || int64_t{x} + w > width || int64_t{y} + h > height) return false;
        RowWindow& window = alpha ? resultAlpha_ : resultColour_;
        const size_t pixel = alpha ? 1 : BytesPerPixel(model);
        while (window.top + static_cast<int32_t>(window.rows.size()) < y + h)
            window.rows.emplace_back(pixel * static_cast<size_t>(width));
        for (int32_t r = 0; r < h; ++r) {
            std::memcpy(window.Row(y + r) + pixel * x, from.data + static_cast<size_t>(r) * from.rowBytes, pixel * w);
            written_[static_cast<size_t>(y + r)] += w;
        }
        const int64_t complete = int64_t{width} * (hasAlpha ? 2 : 1);
        int32_t rows = completeRows_.load();
        while (rows < height && written_[static_cast<size_t>(rows)] == complete)
            ++rows;
        completeRows_.store(rows);
        changed_.notify_all();
        return true;
    }

    Row Get(int32_t y) override {
        std::unique_lock<std::mutex> lock(mutex_);
        if (y + 1 > wanted_) {
            wanted_ = y + 1;
            changed_.notify_all();
        }
        changed_.wait(lock, [&] { return failed_ || y < completeRows_; });
        if (failed_) throw StreamEnded();
        return {resultColour_.Row(y), hasAlpha ? resultAlpha_.Row(y) : nullptr, nullptr};
    }

    void Release(int32_t end) override {
        std::lock_guard<std::mutex> lock(mutex_);
        resultColour_.DropBelow(end);
        resultAlpha_.DropBelow(end);
        changed_.notify_all();
    }

    // Ends the stream: every waiting call returns, the engine's with an error.
    // Called with mutex_ held.
    void Fail(std::exception_ptr cause = nullptr) {
        if (cause && !cause_) cause_ = cause;
        failed_.store(true);
        changed_.notify_all();
    }
    void FailFromOutside() {
        std::lock_guard<std::mutex> lock(mutex_);
        Fail();
    }
    std::exception_ptr Cause() const { return cause_; }
    const Image& SourceHeader() const { return source_; }
    // The source and its mask have no pixels the engine could address: handles of markers.
    QVKImageHandle SourceHandle() { return &sourceMarker_; }
    QVKImageHandle SourceMaskHandle() { return &sourceMaskMarker_; }

private:
    // Decodes source rows up to `end` (exclusive), straight into the window. Called with sourceMutex_ held.
    void Decode(int32_t end) {
        end = std::min(end, source_.height);
        for (; decoded_ < end; ++decoded_) {
            sourceColour_.rows.emplace_back(source_.RowBytes());
            if (hasAlpha) sourceAlpha_.rows.emplace_back(static_cast<size_t>(source_.width));
            reader_.Read(1, sourceColour_.rows.back().data(), hasAlpha ? sourceAlpha_.rows.back().data() : nullptr,
                         nullptr);
        }
    }

    RowReader& reader_;
    const Image& source_;
    const QVKRect target_;
    const KernelExtent extent_;
    const int32_t aheadRows_;
    // The source side (the decoder and its window) and the result side have a lock each, so decoding holds
    // up no band writing its tile.
    std::mutex sourceMutex_;
    int32_t decoded_ = 0;
    RowWindow sourceColour_, sourceAlpha_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::atomic<bool> failed_{false};
    std::exception_ptr cause_;
    RowWindow resultColour_, resultAlpha_;
    std::vector<int64_t> written_;  // pixels written in each result row, colour and alpha
    std::atomic<int32_t> completeRows_{0};
    int32_t wanted_ = 0;  // one past the last row the encoder has asked for
    char sourceMarker_ = 0;
    char sourceMaskMarker_ = 0;
};

// The services of one band's engine call. The source, its mask and the band's results are handles
// without pixels; working images are ordinary ones of the store.
class StreamingHost final : public StoreServices {
public:
    StreamingHost(Stream& stream, ImageStore& store, ProgressBar& bar, size_t slot, int32_t bandLeft, int32_t tileW,
                  int32_t tileH)
        : StoreServices(store), stream_(stream), bar_(bar), slot_(slot), bandLeft_(bandLeft) {
        tileWidth = tileW;
        tileHeight = tileH;
    }
    bool interruptAtFirstReport = false;

    int32_t GetImageInfo(QVKImageHandle image, int32_t& modelIndex, int32_t& width, int32_t& height, uint8_t*& data,
                         int32_t& rowBytes) override {
        const Image& source = stream_.SourceHeader();
        if (image == Source() || image == SourceMask()) {
            modelIndex = image == Source() ? source.model : kMask;
            width = source.width;
            height = source.height;
            data = nullptr;
            rowBytes = 0;
            return 0;
        }
        return StoreServices::GetImageInfo(image, modelIndex, width, height, data, rowBytes);
    }
    int32_t CreateImage(QVKImageHandle& image, int32_t modelIndex, int32_t width, int32_t height, bool temporary,
                        uint8_t*& data, int32_t& rowBytes) override {
        if (!temporary) {  // the band's result or result mask: written through CopyImageRegion
            image = modelIndex == kMask ? ResultMask() : Result();
            data = nullptr;
            rowBytes = 0;
            return 0;
        }
        return CreateInStore(image, modelIndex, width, height, MaxCreatedBytes(modelIndex), data, rowBytes);
    }
    int32_t GetImageMask(QVKImageHandle image, QVKImageHandle& maskHandle, QVKRect& maskBounds,
                         bool& ownsMask) override {
        if (image != Source()) return kAnswerBadRequest;
        const Image& source = stream_.SourceHeader();
        maskHandle = stream_.hasAlpha ? SourceMask() : nullptr;
        maskBounds = QVKRect{0, source.width - 1, 0, source.height - 1};
        ownsMask = false;
        return 0;
    }
    int32_t AttachImageMask(QVKImageHandle image, QVKImageHandle mask, const QVKRect&, bool& releaseMask) override {
        releaseMask = false;
        return image == Result() && mask == ResultMask() ? 0 : kAnswerBadRequest;
    }
    int32_t CopyImageRegion(QVKImageHandle destination, int32_t destinationX, int32_t destinationY,
                            QVKImageHandle source, int32_t sourceX, int32_t sourceY, int32_t width,
                            int32_t height) override {
        if (source == Source() || source == SourceMask()) {
            HostImage* to = store_.Find(destination);
            if (to == nullptr || destinationX < 0 || destinationY < 0 || destinationX + width > to->width ||
                destinationY + height > to->height) {
                return Refuse(kAnswerBadRequest, "the engine asked for a region copy outside its images");
            }
            return stream_.ReadSource(source == SourceMask(), sourceX, sourceY, width, height, *to, destinationX,
                                      destinationY)
                       ? 0
                       : Refuse(kAnswerBadRequest, "the source could not be read");
        }
        if (destination == Result() || destination == ResultMask()) {
            const HostImage* from = store_.Find(source);
            if (from == nullptr || sourceX != 0 || sourceY != 0 || width > from->width || height > from->height) {
                return Refuse(kAnswerBadRequest, "the engine asked for a region copy outside its images");
            }
            return stream_.WriteResult(destination == ResultMask(), bandLeft_ + destinationX, destinationY, width,
                                       height, *from)
                       ? 0
                       : Refuse(kAnswerBadRequest, "the result could not be written");
        }
        return 1;  // between working images: the engine copies the pixels itself
    }
    int32_t BeginProgress(bool& active, int32_t& fullScale) override {
        active = true;
        fullScale = kProgressFullScale;
        return 0;
    }
    int32_t UpdateProgress(int32_t position) override {
        if (interruptAtFirstReport && !reported_) std::raise(SIGINT);
        reported_ = true;
        bar_.Update(slot_, position, kProgressFullScale);
        return 0;
    }

private:
    // The handles without pixels: addresses of this object's own markers, never dereferenced by the engine.
    QVKImageHandle Source() { return stream_.SourceHandle(); }
    QVKImageHandle SourceMask() { return stream_.SourceMaskHandle(); }
    QVKImageHandle Result() { return &resultMarker_; }
    QVKImageHandle ResultMask() { return &resultMaskMarker_; }

    Stream& stream_;
    ProgressBar& bar_;
    size_t slot_;
    int32_t bandLeft_;
    bool reported_ = false;
    char resultMarker_ = 0;
    char resultMaskMarker_ = 0;
};

// How far past the encoder's last request the bands may write: two tile rows, so that no band waits for
// the encoder while another band still works on the rows the encoder waits for.
int32_t AheadRows(const RunSettings& settings) {
    return 2 * settings.tileHeight;
}

}  // namespace

void StreamBlur(const EngineLibrary& engine, RowReader& reader, const BlurParameters& parameters,
                const RunSettings& settings, const std::function<void(Rows&)>& write) {
    const GaussianBlurFunction blur = engine.GaussianBlur();
    const Image& header = reader.Header().image;
    const QVKRect bounds{0, header.width - 1, 0, header.height - 1};
    const KernelExtent extent = KernelExtentOf(parameters.sigma, parameters.kernelSize);
    QVKRect target = bounds;
    if (parameters.grow) {
        target = {bounds.left - extent.lastOffset, bounds.right - extent.firstOffset, bounds.top - extent.lastOffset,
                  bounds.bottom - extent.firstOffset};
    }
    // Bands of columns, each a few tiles wide at least, so their aprons cost little.
    const int32_t widest = std::max(1, Width(target) / std::max(64, 2 * settings.tileWidth));
    const int32_t bandCount = std::max(
        1, std::min({settings.threads, widest,
                     BandsWithinTileMemory(extent, settings.tileWidth, settings.tileHeight, BytesPerPixel(header.model),
                                           reader.Header().description.hasAlpha)}));

    Stream stream(reader, target, extent, AheadRows(settings));
    ImageStore store;
    std::vector<QVKRect> bands;
    std::vector<int64_t> weights;
    for (int32_t i = 0; i < bandCount; ++i) {
        const int32_t left = target.left + static_cast<int32_t>(int64_t{Width(target)} * i / bandCount);
        const int32_t right = target.left + static_cast<int32_t>(int64_t{Width(target)} * (i + 1) / bandCount) - 1;
        bands.push_back({left, right, target.top, target.bottom});
        weights.push_back(Width(bands.back()));
    }
    ProgressBar bar("qvk blur", weights, settings.showProgress);
    std::vector<std::unique_ptr<StreamingHost>> hosts;
    for (size_t i = 0; i < bands.size(); ++i) {
        hosts.push_back(std::make_unique<StreamingHost>(stream, store, bar, i, bands[i].left - target.left,
                                                        settings.tileWidth, settings.tileHeight));
        hosts.back()->interruptAtFirstReport = settings.interruptAtFirstReport && i == 0;
    }
    std::vector<char> succeeded(bands.size(), 0);
    std::vector<QVKRect> resultRects = bands;
    const auto run = [&](size_t i) {
        QVKImageHandle result = nullptr;
        succeeded[i] = blur(hosts[i].get(), stream.SourceHandle(), bounds, result, resultRects[i], parameters.sigma,
                            parameters.kernelSize, parameters.noEdgeRenormalise) &&
                       result != nullptr && resultRects[i].left == bands[i].left &&
                       resultRects[i].right == bands[i].right && resultRects[i].top == bands[i].top &&
                       resultRects[i].bottom == bands[i].bottom;
        if (!succeeded[i]) stream.FailFromOutside();
    };
    std::vector<std::thread> threads;
    for (size_t i = 0; i < bands.size(); ++i) {
        try {
            threads.emplace_back(run, i);
        } catch (const std::system_error&) {
            stream.FailFromOutside();
            break;
        }
    }
    std::exception_ptr writing;  // the encoder's own failure (a full disk, say)
    try {
        write(stream);
    } catch (const StreamEnded&) {
    } catch (...) {
        writing = std::current_exception();
        stream.FailFromOutside();
    }
    for (std::thread& thread : threads)
        thread.join();
    const bool allSucceeded = threads.size() == bands.size() &&
                              std::all_of(succeeded.begin(), succeeded.end(), [](char s) { return s != 0; });
    bar.Finish(allSucceeded && !writing);
    if (stream.Cause()) std::rethrow_exception(stream.Cause());  // the file failed while it was read
    if (writing) std::rethrow_exception(writing);                // the bands failed because of it
    if (!allSucceeded) {
        std::string failure;
        for (const auto& host : hosts)
            if (failure.empty()) failure = host->Failure();
        throw FilterError("the blur failed" + (failure.empty() ? "" : " (" + failure + ")"));
    }
}

}  // namespace qvk
