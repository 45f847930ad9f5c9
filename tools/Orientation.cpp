#include "Orientation.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

#include "Parallel.h"

namespace qvk {
namespace {

// Where shown pixel (x, y) lies in the stored image, as a pixel index: stored = base + x * alongX + y * alongY.
// Every orientation is such a map: a mirror or a turn moves each shown row along a stored row or column.
struct StoredWalk {
    int64_t base, alongX, alongY;
};

StoredWalk WalkOf(int orientation, int64_t storedWidth, int64_t shownWidth, int64_t shownHeight) {
    const int64_t w = shownWidth - 1, h = shownHeight - 1, row = storedWidth;
    switch (orientation) {
        case 2:  // x mirrored
            return {w, -1, row};
        case 3:  // half turn
            return {h * row + w, -1, -row};
        case 4:  // y mirrored
            return {h * row, 1, -row};
        case 5:  // transposed
            return {0, row, 1};
        case 6:  // stored turned a quarter anticlockwise
            return {w * row, -row, 1};
        case 7:  // transposed across the other diagonal
            return {w * row + h, -row, -1};
        case 8:  // stored turned a quarter clockwise
            return {h, row, -1};
        default:
            return {0, 1, row};
    }
}

// Squares of this many shown pixels a side are copied one at a time: the stored pixels of a turned square's
// rows then stay in the cache from one shown row to the next, where whole shown rows would walk down
// stored columns and miss on every pixel.
constexpr int64_t kSquare = 64;

template <size_t kBytes>
void CopySquare(const uint8_t* stored, uint8_t* shown, int64_t shownWidth, const StoredWalk& walk, int64_t x0,
                int64_t x1, int64_t y0, int64_t y1) {
    for (int64_t y = y0; y < y1; ++y) {
        const uint8_t* from = stored + (walk.base + x0 * walk.alongX + y * walk.alongY) * int64_t{kBytes};
        uint8_t* to = shown + (y * shownWidth + x0) * int64_t{kBytes};
        const int64_t step = walk.alongX * int64_t{kBytes};
        for (int64_t x = x0; x < x1; ++x, from += step, to += kBytes)
            std::memcpy(to, from, kBytes);
    }
}

using CopySquareFunction = void (*)(const uint8_t*, uint8_t*, int64_t, const StoredWalk&, int64_t, int64_t, int64_t,
                                    int64_t);

// Pixel sizes of every model and alpha: 1, 2, 3, 4, 6 and 8 bytes, each with a copy of its own size.
CopySquareFunction CopyFor(size_t pixelBytes) {
    switch (pixelBytes) {
        case 1:
            return &CopySquare<1>;
        case 2:
            return &CopySquare<2>;
        case 3:
            return &CopySquare<3>;
        case 4:
            return &CopySquare<4>;
        case 6:
            return &CopySquare<6>;
        case 8:
            return &CopySquare<8>;
        default:
            throw std::logic_error("no image has pixels of " + std::to_string(pixelBytes) + " bytes");
    }
}

template <typename Buffer>
Buffer Turned(const Buffer& stored, int64_t storedWidth, size_t perPixel, int orientation, int64_t shownWidth,
              int64_t shownHeight, int threads) {
    Buffer shown(stored.size());
    const StoredWalk walk = WalkOf(orientation, storedWidth, shownWidth, shownHeight);
    const CopySquareFunction copy = CopyFor(perPixel * sizeof(typename Buffer::value_type));
    const auto* from = reinterpret_cast<const uint8_t*>(stored.data());
    auto* to = reinterpret_cast<uint8_t*>(shown.data());
    // A band of kSquare shown rows a piece of work.
    const size_t bands = static_cast<size_t>((shownHeight + kSquare - 1) / kSquare);
    ParallelFor(bands, threads, [&](size_t band) {
        const int64_t y0 = static_cast<int64_t>(band) * kSquare, y1 = std::min(y0 + kSquare, shownHeight);
        for (int64_t x0 = 0; x0 < shownWidth; x0 += kSquare) {
            copy(from, to, shownWidth, walk, x0, std::min(x0 + kSquare, shownWidth), y0, y1);
        }
    });
    return shown;
}

}  // namespace

void TurnAsShown(Image& image, int orientation, std::optional<Resolution>& resolution, int threads) {
    if (orientation < 2 || orientation > 8) return;
    const bool sidesSwap = orientation >= 5;
    const int64_t storedWidth = image.width;
    const int64_t shownWidth = sidesSwap ? image.height : image.width;
    const int64_t shownHeight = sidesSwap ? image.width : image.height;
    image.pixels =
        Turned(image.pixels, storedWidth, BytesPerPixel(image.model), orientation, shownWidth, shownHeight, threads);
    if (!image.alpha.empty())
        image.alpha = Turned(image.alpha, storedWidth, 1, orientation, shownWidth, shownHeight, threads);
    if (!image.alpha16.empty())
        image.alpha16 = Turned(image.alpha16, storedWidth, 1, orientation, shownWidth, shownHeight, threads);
    image.width = static_cast<int32_t>(shownWidth);
    image.height = static_cast<int32_t>(shownHeight);
    if (sidesSwap && resolution) std::swap(resolution->x, resolution->y);
}

}  // namespace qvk
