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

// A tile's rows on the calling thread alone. qvk::CopyPixelRows would share them out in a section of their own
// while the workers are blurring the group, and guards against overlapping images, which a group never has.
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

bool QVK1DConvolutionAlgorithm::GroupsPossible(const TileImages& colour, const QVKImageType& result,
                                               const MaskedTiles* masked) const {
    if (!tileGroupsEnabled.load(std::memory_order_relaxed)) return false;
    const QVKImageType* images[10] = {&source, &result, &colour.source, &colour.intermediate, &colour.result};
    size_t count = 5;
    if (masked != nullptr) {
        const QVKImageType* maskImages[] = {&masked->image, &masked->result, &masked->tiles.source,
                                            &masked->tiles.intermediate, &masked->tiles.result};
        for (const QVKImageType* image : maskImages)
            images[count++] = image;
    }
    for (size_t i = 0; i < count; ++i) {
        if (images[i]->data == nullptr || images[i]->width <= 0 || images[i]->height <= 0) return false;
    }
    // A host may lay two images over the same memory; then one tile's copies change what the next reads, and
    // only the order of one tile at a time gives its bytes.
    for (size_t a = 0; a < count; ++a) {
        for (size_t b = a + 1; b < count; ++b) {
            if (!Apart(SpanOf(*images[a]), SpanOf(*images[b]))) return false;
        }
    }
    return true;
}

int32_t QVK1DConvolutionAlgorithm::BlurTileGroup(TileImages& colour, QVKImageType& result, const MaskedTiles* masked,
                                                 const QVKRect& resultRect, const TilePlan& plan, int32_t first,
                                                 QVKProgressMeterSegment& progress) {
    const int32_t bytesPerPixel = source.colourModel.bytesPerPixel;
    // Where a tile's apron lies in the source's mask: the work rectangle lies inside the mask's bounds.
    const auto maskX = [&](const Tile& tile) { return tile.apronLeft - masked->bounds.left; };
    const auto maskY = [&](const Tile& tile) { return tile.apronTop - masked->bounds.top; };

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
        if (masked != nullptr &&
            (!EngineCanCopy(masked->tiles.source, 0, 0, masked->image, maskX(tile), maskY(tile), tile.apronWidth,
                            tile.apronHeight) ||
             !EngineCanCopy(masked->result, tile.resultX, tile.resultY, masked->tiles.result, 0, 0, tile.width,
                            tile.height))) {
            break;
        }
        states[count].store(kPending, std::memory_order_relaxed);
        ++count;
    }
    if (count == 0) return 0;

    // Tiles are found again from their index: the group checked that each of them exists.
    const auto tileOf = [&](int32_t index) {
        Tile tile;
        TileAt(resultRect, plan, first + index, tile);
        return tile;
    };
    // Pass 1 of a tile goes to memory of its thread: the working intermediate images on the calling thread, the
    // worker's scratch memory (colour rows, then mask rows) on a worker.
    struct Intermediate {
        uint8_t* colour;
        int32_t colourRowBytes;
        uint8_t* mask;
        int32_t maskRowBytes;
    };
    const Intermediate callers{colour.intermediate.data, colour.intermediate.rowBytes,
                               masked != nullptr ? masked->tiles.intermediate.data : nullptr,
                               masked != nullptr ? masked->tiles.intermediate.rowBytes : 0};
    // One tile's pixels on one thread, straight from the source into the result.
    const auto blur = [&](const Tile& tile, const Intermediate& intermediate) noexcept {
        const uint8_t* in = source.data + int64_t{bytesPerPixel} * tile.apronLeft + int64_t{source.rowBytes} * tile.apronTop;
        uint8_t* out = result.data + int64_t{bytesPerPixel} * tile.resultX + int64_t{result.rowBytes} * tile.resultY;
        if (masked == nullptr) {
            RowPass(in, source.rowBytes, intermediate.colour, intermediate.colourRowBytes, tile.apronWidth, tile.width,
                    tile.xOffset, 0, tile.apronHeight);
            ColumnPass(intermediate.colour, intermediate.colourRowBytes, tile.apronHeight, out, result.rowBytes,
                       tile.yOffset, 0, tile.height, 0, source.colourModel.channels * tile.width);
            return;
        }
        const QVKImageType& maskImage = masked->image;
        const QVKImageType& maskResult = masked->result;
        const uint8_t* maskIn = maskImage.data + maskX(tile) + int64_t{maskImage.rowBytes} * maskY(tile);
        uint8_t* maskOut = maskResult.data + tile.resultX + int64_t{maskResult.rowBytes} * tile.resultY;
        RowPassMasked(in, source.rowBytes, maskIn, maskImage.rowBytes, intermediate.colour,
                      intermediate.colourRowBytes, intermediate.mask, intermediate.maskRowBytes, tile.apronWidth,
                      tile.width, tile.xOffset, 0, tile.apronHeight);
        ColumnPassMasked(intermediate.colour, intermediate.colourRowBytes, intermediate.mask,
                         intermediate.maskRowBytes, tile.apronHeight, out, result.rowBytes, maskOut,
                         maskResult.rowBytes, tile.yOffset, 0, tile.height, 0, tile.width);
    };
    const pthread_t caller = pthread_self();
    const auto task = [&](int32_t index) noexcept {
        const Tile tile = tileOf(index);
        if (pthread_equal(pthread_self(), caller)) {
            blur(tile, callers);
        } else {
            const int32_t colourRowBytes = bytesPerPixel * tile.width;
            const int32_t maskRowBytes = masked != nullptr ? tile.width : 0;
            const int64_t colourBytes = int64_t{colourRowBytes} * tile.apronHeight;
            uint8_t* scratch = qvk::WorkerScratch(colourBytes + int64_t{maskRowBytes} * tile.apronHeight);
            if (scratch == nullptr) {
                // Left to the caller, which has the working intermediate images.
                states[index].store(kWithoutScratch, std::memory_order_release);
                return;
            }
            blur(tile, Intermediate{scratch, colourRowBytes, scratch + colourBytes, maskRowBytes});
        }
        states[index].store(kBlurred, std::memory_order_release);
    };

    // The caller's part: the host calls of every finished tile, in order, between the tiles it blurs itself.
    struct Replay {
        int32_t next = 0;           // the first tile was copied in already
        bool hostCopiedIn = false;  // the host copied tile `next` in itself, its colour or its mask
        bool colourLeftToCopy = false;  // then: the engine's copy of the colour, skipped in the group's way, is due
        bool maskLeftToCopy = false;    // or: the mask's copy in, not asked for yet, is due
        std::exception_ptr failure;
    } replay;
    CQVKClientServices* host = services;
    // Asks the host to copy in; false when it did so itself.
    const auto copyIn = [&](QVKImageType& to, const QVKImageType& from, int32_t x, int32_t y, const Tile& tile) {
        if (to.handle == nullptr || from.handle == nullptr) return true;
        const int32_t answer = qvk::GuardedHostCall([&] {
            return host->CopyImageRegion(to.handle, 0, 0, from.handle, x, y, tile.apronWidth, tile.apronHeight);
        });
        if (answer != 0 && answer != 1) QVK_RAISE(answer);
        return answer == 1;
    };
    // Puts the blurred tile into the working result image and asks the host to copy it out, when it is asked.
    const auto copyOut = [&](QVKImageType& to, QVKImageType& from, int64_t pixelBytes, const Tile& tile) {
        if (to.handle == nullptr || from.handle == nullptr) return;
        CopyRows(from.data, from.rowBytes, to.data + pixelBytes * tile.resultX + int64_t{to.rowBytes} * tile.resultY,
                 to.rowBytes, pixelBytes * tile.width, tile.height);
        const int32_t answer = qvk::GuardedHostCall([&] {
            return host->CopyImageRegion(to.handle, tile.resultX, tile.resultY, from.handle, 0, 0, tile.width,
                                         tile.height);
        });
        if (answer != 0 && answer != 1) QVK_RAISE(answer);
    };
    const auto replayTile = [&](const Tile& tile, bool copiedIn) {
        if (!copiedIn) {
            if (!copyIn(colour.source, source, tile.apronLeft, tile.apronTop, tile)) {
                replay.hostCopiedIn = true;
                replay.maskLeftToCopy = masked != nullptr;
                return false;
            }
            if (masked != nullptr && !copyIn(masked->tiles.source, masked->image, maskX(tile), maskY(tile), tile)) {
                replay.hostCopiedIn = true;
                replay.colourLeftToCopy = true;
                return false;
            }
        }
        StepThroughTile(progress, tile.apronHeight,
                        masked != nullptr ? tile.width : source.colourModel.channels * tile.width);
        copyOut(result, colour.result, bytesPerPixel, tile);
        if (masked != nullptr) copyOut(masked->result, masked->tiles.result, 1, tile);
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
                blur(tile, callers);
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

    // The host filled a working source image of tile `next` itself: that tile goes on from there alone, from
    // working images filled as one tile at a time fills them.
    const Tile tile = tileOf(replay.next);
    if (replay.colourLeftToCopy) {
        CopyRows(colour.source.data, colour.source.rowBytes,
                 source.data + int64_t{bytesPerPixel} * tile.apronLeft + int64_t{source.rowBytes} * tile.apronTop,
                 source.rowBytes, int64_t{bytesPerPixel} * tile.apronWidth, tile.apronHeight);
    }
    if (replay.maskLeftToCopy) {
        TransferRegion(masked->tiles.source, 0, 0, masked->image, maskX(tile), maskY(tile), tile.apronWidth,
                       tile.apronHeight);
    }
    FinishTile(colour, result, masked, tile, progress);
    return replay.next + 1;
}
