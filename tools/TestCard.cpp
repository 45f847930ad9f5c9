/*
 * Draws the card in one pass over the pixels, in coordinates relative to an inset rectangle.
 * Pixels in the frame or hole get alpha 0 and are skipped; the others fall into one of four equal
 * horizontal bands.
 */
#include "TestCard.h"

namespace qvk {

Image MakeTestCard(int32_t width, int32_t height) {
    Image card(width, height, kRgb8, true);
    const int32_t margin = std::max(1, std::min(width, height) / 10);
    const int32_t innerWidth = std::max(1, width - 2 * margin);
    const int32_t innerHeight = std::max(1, height - 2 * margin);
    static const uint8_t kBars[8][3] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                                        {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {16, 16, 16}};
    // At 200 x 100 the margin is 10 and the inner area 180 x 80, so the hole is centred on (145,
    // 70) with radius 10. The 64-bit type keeps the squared distances from overflowing.
    const int64_t holeX = margin + innerWidth * 3 / 4, holeY = margin + innerHeight * 3 / 4;
    const int64_t holeRadius = std::max(1, std::min(innerWidth, innerHeight) / 8);
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = card.Row(y);
        for (int32_t x = 0; x < width; ++x) {
            uint8_t* pixel = row + 3 * static_cast<size_t>(x);
            uint8_t& alpha = card.alpha[static_cast<size_t>(y) * width + x];
            const int32_t u = x - margin, v = y - margin;
            const int64_t dx = x - holeX, dy = y - holeY;
            if (u < 0 || v < 0 || u >= innerWidth || v >= innerHeight || dx * dx + dy * dy < holeRadius * holeRadius) {
                alpha = 0;  // the transparent frame and hole, black underneath
                continue;
            }
            alpha = 255;
            const int32_t band = v * 4 / innerHeight;
            if (band == 0) {  // colour bars
                const uint8_t* bar = kBars[std::min(7, u * 8 / innerWidth)];
                pixel[0] = bar[0], pixel[1] = bar[1], pixel[2] = bar[2];
            } else if (band == 1) {  // a gray ramp above a checkerboard of one-pixel detail
                // With an inner height of 80, rows 20 to 29 give 2 or an even result and show the
                // ramp; rows 30 to 39 give 3 and show the checkerboard.
                const bool checker = v * 8 / innerHeight % 2 == 1;
                const uint8_t gray = checker ? ((x + y) % 2 ? 255 : 0) : static_cast<uint8_t>(255 * u / innerWidth);
                pixel[0] = pixel[1] = pixel[2] = gray;
            } else if (band == 2) {  // red, green and blue ramps
                const uint8_t level = static_cast<uint8_t>(255 * u / innerWidth);
                // Rounding on tiny cards can pass 2: inner height 3 and v = 2 give 4, which
                // unclamped would write outside the pixel.
                const int channel = (v - innerHeight / 2) * 12 / innerHeight;
                pixel[std::min(2, std::max(0, channel))] = level;
            } else {  // a warm field fading out to transparency
                pixel[0] = 240, pixel[1] = 200, pixel[2] = 80;
                alpha = static_cast<uint8_t>(255 - 255 * u / innerWidth);
            }
        }
    }
    return card;
}

}  // namespace qvk
