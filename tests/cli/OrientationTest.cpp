// Turning a stored image as its orientation tag says it is shown, against the tag's definition pixel by
// pixel: every tag, every pixel size, sizes that end inside and across the squares the copy goes by, with
// both alphas, on one thread and on several.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "Orientation.h"

namespace {

// The stored pixel that the tag shows at (x, y) of a shown image of w x h (the EXIF definition).
void StoredAt(int orientation, int64_t x, int64_t y, int64_t w, int64_t h, int64_t& sx, int64_t& sy) {
    switch (orientation) {
        case 2:
            sx = w - 1 - x, sy = y;
            break;
        case 3:
            sx = w - 1 - x, sy = h - 1 - y;
            break;
        case 4:
            sx = x, sy = h - 1 - y;
            break;
        case 5:
            sx = y, sy = x;
            break;
        case 6:
            sx = y, sy = w - 1 - x;
            break;
        case 7:
            sx = h - 1 - y, sy = w - 1 - x;
            break;
        case 8:
            sx = h - 1 - y, sy = x;
            break;
        default:
            sx = x, sy = y;
            break;
    }
}

template <typename Buffer>
void FillDistinct(Buffer& buffer, uint32_t seed) {
    for (size_t i = 0; i < buffer.size(); ++i)
        buffer[i] = static_cast<typename Buffer::value_type>((i * 2654435761u + seed) >> 7);
}

template <typename Buffer>
void ExpectShown(const Buffer& stored, const Buffer& shown, int orientation, int64_t storedWidth, int64_t w, int64_t h,
                 size_t perPixel) {
    ASSERT_EQ(shown.size(), stored.size());
    for (int64_t y = 0; y < h; ++y) {
        for (int64_t x = 0; x < w; ++x) {
            int64_t sx, sy;
            StoredAt(orientation, x, y, w, h, sx, sy);
            const auto* want = &stored[static_cast<size_t>((sy * storedWidth + sx) * int64_t(perPixel))];
            const auto* got = &shown[static_cast<size_t>((y * w + x) * int64_t(perPixel))];
            ASSERT_EQ(std::memcmp(want, got, perPixel * sizeof(*want)), 0) << "shown pixel " << x << "," << y;
        }
    }
}

struct Size {
    int32_t width, height;
};

TEST(TurnAsShown, EveryTagMovesEveryPixelWhereTheTagShowsIt) {
    const int32_t models[] = {qvk::kGray8, qvk::kGray16, qvk::kRgb8, qvk::kCmyk8, qvk::kRgb16, qvk::kCmyk16};
    // One pixel, a single row and column, one square, squares and a part, tall and wide.
    const Size sizes[] = {{1, 1}, {130, 1}, {1, 70}, {64, 64}, {130, 67}, {67, 200}};
    for (int orientation = 1; orientation <= 8; ++orientation) {
        for (const int32_t model : models) {
            for (const Size size : sizes) {
                for (const int threads : {1, 3}) {
                    SCOPED_TRACE(testing::Message()
                                 << "tag " << orientation << ", model " << model << ", " << size.width << " x "
                                 << size.height << ", " << threads << " threads");
                    qvk::Image image(size.width, size.height, model, true);
                    FillDistinct(image.pixels, 1);
                    FillDistinct(image.alpha, 2);
                    image.alpha16.resize(image.alpha.size());
                    FillDistinct(image.alpha16, 3);
                    const qvk::Image stored = image;
                    std::optional<qvk::Resolution> resolution = qvk::Resolution{300, 72, qvk::ResolutionUnit::None};
                    qvk::TurnAsShown(image, orientation, resolution, threads);
                    const bool swap = orientation >= 5;
                    const int64_t w = swap ? size.height : size.width, h = swap ? size.width : size.height;
                    ASSERT_EQ(image.width, w);
                    ASSERT_EQ(image.height, h);
                    ExpectShown(stored.pixels, image.pixels, orientation, size.width, w, h,
                                static_cast<size_t>(qvk::BytesPerPixel(model)));
                    ExpectShown(stored.alpha, image.alpha, orientation, size.width, w, h, 1);
                    ExpectShown(stored.alpha16, image.alpha16, orientation, size.width, w, h, 1);
                    EXPECT_EQ(resolution->x, swap ? 72 : 300);
                    EXPECT_EQ(resolution->y, swap ? 300 : 72);
                }
            }
        }
    }
}

}  // namespace
