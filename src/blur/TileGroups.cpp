// Groups of tiles blurred at once, for hosts that leave the region copies to the engine.
//
// One tile at a time, the host calls of each tile keep every thread but the caller waiting, and the passes of
// each tile end in barriers of their own. When the engine copies a tile in itself (the host answered "not
// provided" to CopyImageRegion, or an image has no handle), that copy is only bytes of the source image: the
// passes may as well read the source image itself, and pass 2 may write straight into the result image. So
// a group of tiles from there on is blurred by all threads at once, each tile by one thread, while the caller
// makes every host call of each finished tile in the walk's order with the same arguments, as if it had
// blurred them one by one. Whatever the host answers, the outcome is that of one tile at a time:
// - a copy in that the host makes itself (answer 0, maybe other pixels): that tile is blurred again from the
//   working image the host filled, one tile alone, and the group ends there;
// - a copy out: the working result image holds the blurred tile before the host is asked, so a host that
//   copies it itself copies the right pixels;
// - a failure or a cancel: no tile begins after it and no host call follows, once the tiles begun finish.
// The last tile of the walk always goes alone, so the working images end holding what they would.
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>

#include "blur/SeparableConvolution.h"
#include "threads/WorkerPool.h"

namespace {

constexpr const char* kRaisingFile = "SeparableConvolution";

// Tiles a group holds at most. Threads wait for each other only at a group's end, so it is large; a cancel or
// a host that starts copying itself still wastes little, since the caller's replay stops new tiles from
// beginning. One byte of state a tile, on the caller's stack.
constexpr int32_t kMaxGroupTiles = 1024;

// The bytes an image's pixel rows span, whichever way its rows run.
struct ByteSpan {
    uintptr_t begin, end;
};

ByteSpan SpanOf(const QVKImageType& image) {
    const int64_t last = int64_t{image.rowBytes} * (image.height - 1);
    const uintptr_t data = reinterpret_cast<uintptr_t>(image.data);
    const int64_t low = std::min<int64_t>(0, last);
    const int64_t high = std::max<int64_t>(0, last) + image.RowLength();
    return ByteSpan{data + static_cast<uintptr_t>(low), data + static_cast<uintptr_t>(high)};
}

bool Apart(const ByteSpan& a, const ByteSpan& b) {
    return a.end <= b.begin || b.end <= a.begin;
}

void CopyRows(uint8_t* to, int32_t toRowBytes, const uint8_t* from, int32_t fromRowBytes, int64_t rowLength,
              int32_t rows) {
    for (int32_t row = 0; row < rows; ++row) {
        std::memcpy(to + int64_t{toRowBytes} * row, from + int64_t{fromRowBytes} * row,
                    static_cast<size_t>(rowLength));
    }
}

enum TileState : uint8_t { kPending, kBlurred, kWithoutScratch };

std::atomic<bool> tileGroupsEnabled{true};

}  // namespace

void qvk::EnableTileGroupsForTesting(bool enabled) noexcept {
    tileGroupsEnabled.store(enabled);
}

bool QVK1DConvolutionAlgorithm::GroupsPossible(const TileImages& colour, const QVKImageType& result) const {
    if (!tileGroupsEnabled.load(std::memory_order_relaxed)) return false;
    const QVKImageType* images[] = {&source, &result, &colour.source, &colour.intermediate, &colour.result};
    for (const QVKImageType* image : images) {
        if (image->data == nullptr || image->width <= 0 || image->height <= 0) return false;
    }
    // A host may lay two images over the same memory; then one tile's copies change what the next reads, and
    // only the order of one tile at a time gives its bytes.
    for (size_t a = 0; a < 5; ++a) {
        for (size_t b = a + 1; b < 5; ++b) {
            if (!Apart(SpanOf(*images[a]), SpanOf(*images[b]))) return false;
        }
    }
    return true;
}

int32_t QVK1DConvolutionAlgorithm::BlurTileGroup(TileImages& colour, QVKImageType& result, const QVKRect& resultRect,
                                                 const TilePlan& plan, int32_t first,
                                                 QVKProgressMeterSegment& progress) {
    // The tiles of the group: never the last of the walk, and none that the engine could not copy itself or
    // that would raise; those go one by one, where they fail in their turn.
    std::atomic<uint8_t> states[kMaxGroupTiles];
    const int32_t wanted = std::min(kMaxGroupTiles, plan.tileCount - 1 - first);
    int32_t count = 0;
    while (count < wanted) {
        Tile tile;
        if (TileAt(resultRect, plan, first + count, tile) != 0) break;
        if (!EngineCanCopy(colour.source, 0, 0, source, tile.apronLeft, tile.apronTop, tile.apronWidth,
                           tile.apronHeight) ||
            !EngineCanCopy(result, tile.resultX, tile.resultY, colour.result, 0, 0, tile.width, tile.height)) {
            break;
        }
        states[count].store(kPending, std::memory_order_relaxed);
        ++count;
    }
    if (count == 0) return 0;

    const int32_t bytesPerPixel = source.colourModel.bytesPerPixel;
    const int32_t channels = source.colourModel.channels;
    const pthread_t caller = pthread_self();
    // One tile's pixels on one thread, straight from the source into the result. Its pass 1 goes to the
    // worker's own memory, or on the calling thread to the working intermediate image.
    const auto blur = [&](const Tile& tile, uint8_t* intermediate, int32_t intermediateRowBytes) noexcept {
        const uint8_t* in = source.data + int64_t{bytesPerPixel} * tile.apronLeft + int64_t{source.rowBytes} * tile.apronTop;
        uint8_t* out = result.data + int64_t{bytesPerPixel} * tile.resultX + int64_t{result.rowBytes} * tile.resultY;
        RowPass(in, source.rowBytes, intermediate, intermediateRowBytes, tile.apronWidth, tile.width, tile.xOffset, 0,
                tile.apronHeight);
        ColumnPass(intermediate, intermediateRowBytes, tile.apronHeight, out, result.rowBytes, tile.width, tile.yOffset,
                   0, tile.height);
    };
    // Tiles are found again from their index: the group checked that each of them exists.
    const auto tileOf = [&](int32_t index) {
        Tile tile;
        TileAt(resultRect, plan, first + index, tile);
        return tile;
    };
    const auto task = [&](int32_t index) noexcept {
        const Tile tile = tileOf(index);
        if (pthread_equal(pthread_self(), caller)) {
            blur(tile, colour.intermediate.data, colour.intermediate.rowBytes);
        } else {
            const int32_t rowBytes = bytesPerPixel * tile.width;
            uint8_t* scratch = qvk::WorkerScratch(int64_t{rowBytes} * tile.apronHeight);
            if (scratch == nullptr) {
                // Left to the caller, which has the working intermediate image.
                states[index].store(kWithoutScratch, std::memory_order_release);
                return;
            }
            blur(tile, scratch, rowBytes);
        }
        states[index].store(kBlurred, std::memory_order_release);
    };

    // The caller's part: the host calls of every finished tile, in order, between the tiles it blurs itself.
    struct Replay {
        int32_t next = 0;  // the first tile was copied in already
        bool hostCopiedIn = false;  // the host copied tile `next` in itself
        std::exception_ptr failure;
    } replay;
    CQVKClientServices* host = services;
    const auto replayTile = [&](const Tile& tile, bool copiedIn) {
        if (!copiedIn && colour.source.handle != nullptr && source.handle != nullptr) {
            const int32_t answer = qvk::GuardedHostCall([&] {
                return host->CopyImageRegion(colour.source.handle, 0, 0, source.handle, tile.apronLeft, tile.apronTop,
                                             tile.apronWidth, tile.apronHeight);
            });
            if (answer == 0) {
                replay.hostCopiedIn = true;
                return false;
            }
            if (answer != 1) QVK_RAISE(answer);
        }
        StepThroughTile(progress, tile.apronHeight, channels * tile.width);
        if (result.handle != nullptr && colour.result.handle != nullptr) {
            // The host may copy the working result image itself: it holds the tile first.
            const int64_t rowLength = int64_t{bytesPerPixel} * tile.width;
            CopyRows(colour.result.data, colour.result.rowBytes,
                     result.data + int64_t{bytesPerPixel} * tile.resultX + int64_t{result.rowBytes} * tile.resultY,
                     result.rowBytes, rowLength, tile.height);
            const int32_t answer = qvk::GuardedHostCall([&] {
                return host->CopyImageRegion(result.handle, tile.resultX, tile.resultY, colour.result.handle, 0, 0,
                                             tile.width, tile.height);
            });
            if (answer != 0 && answer != 1) QVK_RAISE(answer);
        }
        progress.NextWindow(1);
        return true;
    };
    // Replays the finished tiles at the head of the group; false once the group must end.
    const auto replayFinished = [&]() {
        while (replay.next < count) {
            const uint8_t state = states[replay.next].load(std::memory_order_acquire);
            if (state == kPending) return true;
            const Tile tile = tileOf(replay.next);
            if (state == kWithoutScratch) {
                blur(tile, colour.intermediate.data, colour.intermediate.rowBytes);
                states[replay.next].store(kBlurred, std::memory_order_relaxed);
            }
            if (!replayTile(tile, replay.next == 0)) return false;
            ++replay.next;
        }
        return true;
    };
    // Run after each tile the caller blurs; a failure is kept for after the section, which it ends.
    const auto step = [&]() noexcept {
        try {
            return replayFinished();
        } catch (...) {
            replay.failure = std::current_exception();
            return false;
        }
    };
    using Step = decltype(step);
    qvk::RunSection(
        count, [](const void* context, int32_t index) noexcept { (*static_cast<const decltype(task)*>(context))(index); },
        &task, [](void* context) noexcept { return (*static_cast<const Step*>(context))(); },
        const_cast<void*>(static_cast<const void*>(&step)));

    // Every task begun has finished. A failure ends the call here, after the host calls of the tiles before it;
    // otherwise the tiles finished after the caller's last step are replayed now.
    if (replay.failure) std::rethrow_exception(replay.failure);
    if (!replay.hostCopiedIn) replayFinished();
    if (!replay.hostCopiedIn) return count;

    // The host filled the working source image for tile `next` itself: that tile goes on from there alone.
    FinishTile(colour, result, tileOf(replay.next), progress);
    return replay.next + 1;
}
