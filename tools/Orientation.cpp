#include "Orientation.h"

#include <cstring>
#include <utility>

namespace qvk {
namespace {

// Where shown pixel (x, y) of a shown image `shownWidth` x `shownHeight` lies in the stored image.
struct StoredPosition {
    int orientation;
    int64_t shownWidth, shownHeight;
    void Of(int64_t x, int64_t y, int64_t& sx, int64_t& sy) const {
        const int64_t w = shownWidth - 1, h = shownHeight - 1;
        switch (orientation) {
            case 2:
                sx = w - x;
                sy = y;
                break;
            case 3:
                sx = w - x;
                sy = h - y;
                break;
            case 4:
                sx = x;
                sy = h - y;
                break;
            case 5:
                sx = y;
                sy = x;
                break;
            case 6:
                sx = y;
                sy = w - x;
                break;
            case 7:
                sx = h - y;
                sy = w - x;
                break;
            case 8:
                sx = h - y;
                sy = x;
                break;
            default:
                sx = x;
                sy = y;
                break;
        }
    }
};

template <typename Sample>
std::vector<Sample> Turned(const std::vector<Sample>& stored, int64_t storedWidth, size_t perPixel,
                           const StoredPosition& position) {
    std::vector<Sample> shown(stored.size());
    for (int64_t y = 0; y < position.shownHeight; ++y) {
        for (int64_t x = 0; x < position.shownWidth; ++x) {
            int64_t sx, sy;
            position.Of(x, y, sx, sy);
            std::memcpy(&shown[(y * position.shownWidth + x) * perPixel], &stored[(sy * storedWidth + sx) * perPixel],
                        perPixel * sizeof(Sample));
        }
    }
    return shown;
}

}  // namespace

void TurnAsShown(Image& image, int orientation, std::optional<Resolution>& resolution) {
    if (orientation < 2 || orientation > 8) return;
    const bool sidesSwap = orientation >= 5;
    const int64_t storedWidth = image.width;
    const StoredPosition position{orientation, sidesSwap ? image.height : image.width,
                                  sidesSwap ? image.width : image.height};
    image.pixels = Turned(image.pixels, storedWidth, BytesPerPixel(image.model), position);
    if (!image.alpha.empty()) image.alpha = Turned(image.alpha, storedWidth, 1, position);
    if (!image.alpha16.empty()) image.alpha16 = Turned(image.alpha16, storedWidth, 1, position);
    image.width = static_cast<int32_t>(position.shownWidth);
    image.height = static_cast<int32_t>(position.shownHeight);
    if (sidesSwap && resolution) std::swap(resolution->x, resolution->y);
}

}  // namespace qvk
