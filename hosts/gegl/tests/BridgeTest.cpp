// The engine calls behind the operations, without GEGL: a blur cut into regions of any shape, computed on
// eight threads at once, gives the bytes of the whole image; the alpha weights the blur as in the command-line
// tool and a 16-bit alpha keeps its 16 bits; the spot filter keeps the alpha; and a failed call leaves its
// result untouched.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <thread>
#include <vector>

#include "EngineBridge.h"

namespace {

// The bridge loads the engine once per process, from the library this build made.
const bool kLibraryNamed = setenv("QVK_FILTERS_LIBRARY", QVK_LIBRARY, 1) == 0;

// colourChannels leaves the alpha out: gray with alpha has 1, not 2.
struct Layout {
    const char* name;
    int32_t colourChannels;
    int32_t sampleBytes;
    bool alpha;
};

// Tests pick layouts by index (2 is rgba8, 3 rgb16, 4 gray-alpha16, 5 rgba16), so a new entry
// belongs at the end.
const Layout kLayouts[] = {
    {"gray8", 1, 1, false}, {"gray-alpha8", 1, 1, true},  {"rgba8", 3, 1, true},
    {"rgb16", 3, 2, false}, {"gray-alpha16", 1, 2, true}, {"rgba16", 3, 2, true},
};

struct Rect {
    int32_t x, y, width, height;
};

// Pixels with their storage; the alpha has a fully transparent block and partial values elsewhere.
struct Block {
    // The pointer inside `pixels` refers to the storage of `bytes`. Moving a Block carries that
    // storage along, so one can be returned by value or held in a growing vector; a copy would
    // still point at the original's bytes.
    QvkGeglPixels pixels{};
    std::vector<uint8_t> bytes;

    Block(const Layout& layout, int32_t width, int32_t height) {
        pixels = {width, height, layout.colourChannels, layout.sampleBytes, layout.alpha ? 1 : 0, nullptr};
        bytes.assign(PixelBytes() * width * height, 0);
        pixels.pixels = bytes.data();
    }
    // For rgba16 this is (3 + 1) * 2 = 8 bytes.
    size_t PixelBytes() const {
        return static_cast<size_t>(pixels.colour_channels + (pixels.has_alpha ? 1 : 0)) * pixels.sample_bytes;
    }
    // Rows follow each other without padding: in a 75-pixel-wide rgba16 block, At(2, 1) is byte
    // (75 + 2) * 8 = 616. The position is not checked.
    uint8_t* At(int32_t x, int32_t y) {
        return bytes.data() + (static_cast<size_t>(y) * pixels.width + x) * PixelBytes();
    }
    const uint8_t* At(int32_t x, int32_t y) const {
        return bytes.data() + (static_cast<size_t>(y) * pixels.width + x) * PixelBytes();
    }
    // The rectangle must lie within this block. Rows are copied one by one because the crop's rows
    // are shorter than the source's when it is narrower.
    Block Crop(const Rect& rect) const {
        Block crop(LayoutOf(), rect.width, rect.height);
        for (int32_t y = 0; y < rect.height; ++y)
            std::memcpy(crop.At(0, y), At(rect.x, rect.y + y), PixelBytes() * rect.width);
        return crop;
    }
    Layout LayoutOf() const { return {"", pixels.colour_channels, pixels.sample_bytes, pixels.has_alpha != 0}; }
};

// The standard fixes the sequence of mt19937, so a seed gives the same image on each run.
Block RandomBlock(const Layout& layout, int32_t width, int32_t height, uint32_t seed) {
    Block block(layout, width, height);
    std::mt19937 random(seed);
    for (uint8_t& byte : block.bytes)
        byte = static_cast<uint8_t>(random());
    if (layout.alpha) {
        const size_t alphaOffset = static_cast<size_t>(layout.colourChannels) * layout.sampleBytes;
        // In a 75 x 53 image the transparent block covers columns 25 to 49 and rows 13 to 25. Its
        // colour samples stay random, so colour leaking out of transparent pixels can show in the
        // results.
        for (int32_t y = height / 4; y < height / 2; ++y) {
            for (int32_t x = width / 3; x < 2 * width / 3; ++x)
                std::memset(block.At(x, y) + alphaOffset, 0, layout.sampleBytes);
        }
    }
    return block;
}

// A size of 0 is handed on as it is, to the extent and to the blur alike, so both calls work from
// the same kernel.
struct Kernel {
    float sigma;
    int32_t size;
    bool renormalise;
};

// The input a region reaches: grown by the kernel, within the image.
Rect Reached(const Rect& region, const Kernel& kernel, int32_t width, int32_t height) {
    int32_t first, last;
    qvk_gegl_kernel_extent(kernel.sigma, kernel.size, &first, &last);
    // `first` is an offset to the left or top, so it is added. With offsets -6 to 6, a region of
    // 17 columns from x = 17 reaches columns 11 to 39; one from x = 0 is cut at the image's edge
    // and reaches 0 to 22.
    const int32_t left = std::max(0, region.x + first);
    const int32_t top = std::max(0, region.y + first);
    const int32_t right = std::min(width - 1, region.x + region.width - 1 + last);
    const int32_t bottom = std::min(height - 1, region.y + region.height - 1 + last);
    // Both ends are inclusive, hence the + 1: columns 11 to 39 are 29 columns.
    return {left, top, right - left + 1, bottom - top + 1};
}

// Takes the same steps as the blur operation: find the reached input, copy it out, and have the
// engine compute the region alone. `result` must already have the region's size and the image's
// layout. The image is only read and the crop and error text are local, so threads may share an
// image as long as their results differ. An empty string means success.
std::string BlurRegion(const Block& image, const Rect& region, const Kernel& kernel, Block& result) {
    const Rect reached = Reached(region, kernel, image.pixels.width, image.pixels.height);
    const Block source = image.Crop(reached);
    char error[512] = "";
    // The offsets place the region inside the crop: a region at x = 17 whose crop starts at 11
    // gets 6, and one at the image's left edge gets 0.
    const int blurred =
        qvk_gegl_blur(&source.pixels, &result.pixels, region.x - reached.x, region.y - reached.y, kernel.sigma,
                      kernel.size, kernel.renormalise, nullptr, nullptr, error, sizeof error);
    return blurred ? "" : std::string("failed: ") + error;
}

// Cuts of a 75 x 53 image: single pixels in a corner, thin rows and columns, a grid of odd tiles, and
// rectangles at random.
std::vector<Rect> Cuts(int32_t width, int32_t height) {
    // The fixed row 7 and column 40 need an image that is at least 8 high and 41 wide.
    std::vector<Rect> cuts = {{0, 0, 1, 1}, {width - 1, height - 1, 1, 1}, {0, 7, width, 1}, {40, 0, 1, height}};
    // On 75 x 53 this gives 5 x 5 tiles; the last column is 7 pixels wide and the last row 1 pixel
    // high.
    for (int32_t y = 0; y < height; y += 13) {
        for (int32_t x = 0; x < width; x += 17)
            cuts.push_back({x, y, std::min(17, width - x), std::min(13, height - y)});
    }
    std::mt19937 random(99);
    for (int i = 0; i < 12; ++i) {
        const int32_t x = static_cast<int32_t>(random() % width), y = static_cast<int32_t>(random() % height);
        // The remainder is taken over what is left beyond x and y, so a cut has at least one pixel
        // and ends within the image. Braces evaluate from left to right, which keeps the order of
        // the draws fixed.
        cuts.push_back({x, y, 1 + static_cast<int32_t>(random() % (width - x)),
                        1 + static_cast<int32_t>(random() % (height - y))});
    }
    return cuts;
}

TEST(BridgeTest, RegionsOfAnyCutOnEightThreadsGiveTheBytesOfTheWholeImage) {
    ASSERT_TRUE(kLibraryNamed);
    // Six taps cannot reach equally far to both sides, which tests that the two ends of the extent
    // are kept apart. By the rule stated for the kernel-size property, sigma 9 gives 2 * 23 + 1 =
    // 47 taps, a reach longer than a 17 x 13 tile.
    const Kernel kernels[] = {{2.2f, 0, true}, {1.7f, 6, false}, {9.0f, 0, true}};
    for (const Layout& layout : kLayouts) {
        for (const Kernel& kernel : kernels) {
            SCOPED_TRACE(std::string(layout.name) + ", sigma " + std::to_string(kernel.sigma) + ", size " +
                         std::to_string(kernel.size));
            const Block image = RandomBlock(layout, 75, 53, 5);
            Block whole(layout, 75, 53);
            // The region is the entire image, so the crop is the image itself and both offsets are
            // 0. This single call is the reference for the cuts.
            ASSERT_EQ(BlurRegion(image, {0, 0, 75, 53}, kernel, whole), "");

            const std::vector<Rect> cuts = Cuts(75, 53);
            std::vector<Block> results;
            for (const Rect& cut : cuts)
                results.emplace_back(layout, cut.width, cut.height);
            // Results and failure slots all exist before the threads start, so neither vector
            // grows while they write to their own elements.
            std::vector<std::string> failures(cuts.size());
            std::vector<std::thread> threads;
            for (size_t t = 0; t < 8; ++t) {
                // Thread t takes cuts t, t + 8, t + 16 and so on, so no cut is computed twice. `t`
                // is captured by value because the loop goes on changing it.
                threads.emplace_back([&, t] {
                    for (size_t i = t; i < cuts.size(); i += 8)
                        failures[i] = BlurRegion(image, cuts[i], kernel, results[i]);
                });
            }
            // Joining comes before the assertions: a failed ASSERT returns from the test, and
            // destroying a thread that is still joinable would end the process.
            for (std::thread& thread : threads)
                thread.join();
            for (size_t i = 0; i < cuts.size(); ++i) {
                ASSERT_EQ(failures[i], "");
                EXPECT_EQ(results[i].bytes, whole.Crop(cuts[i]).bytes)
                    << "region " << cuts[i].x << "," << cuts[i].y << " " << cuts[i].width << "x" << cuts[i].height;
            }
        }
    }
}

// memcpy reads the sample in native byte order without requiring the byte buffer to be aligned for
// 16 bits.
uint16_t Sample16(const uint8_t* at) {
    uint16_t value;
    std::memcpy(&value, at, 2);
    return value;
}

// A 16-bit alpha keeps its 16 bits: the output's alpha is the blur of the alpha alone as a gray image. One
// opaque pixel of an evenly coloured image, blurred wide, spreads an alpha too faint for an 8-bit mask; there
// the colour comes from the unweighted blur, so no visible pixel turns black.
TEST(BridgeTest, SixteenBitAlphaIsBlurredWholeAndVisiblePixelsKeepTheirColour) {
    // gray-alpha16: the colour is in bytes 0 and 1 of a pixel, the alpha in bytes 2 and 3.
    const Layout layout = kLayouts[4];
    const Layout gray16{"gray16", 1, 2, false};
    const Kernel kernel{4.0f, 0, true};
    constexpr uint16_t kColour = 40000;
    Block image(layout, 41, 41), alphaAlone(gray16, 41, 41);
    for (int32_t y = 0; y < 41; ++y) {
        for (int32_t x = 0; x < 41; ++x) {
            // The single opaque pixel is the centre of the 41 x 41 image.
            const uint16_t alpha = x == 20 && y == 20 ? 65535 : 0;
            std::memcpy(image.At(x, y), &kColour, 2);
            std::memcpy(image.At(x, y) + 2, &alpha, 2);
            std::memcpy(alphaAlone.At(x, y), &alpha, 2);
        }
    }
    Block result(layout, 41, 41), expectedAlpha(gray16, 41, 41);
    ASSERT_EQ(BlurRegion(image, {0, 0, 41, 41}, kernel, result), "");
    ASSERT_EQ(BlurRegion(alphaAlone, {0, 0, 41, 41}, kernel, expectedAlpha), "");
    int faint = 0;
    for (int32_t y = 0; y < 41; ++y) {
        for (int32_t x = 0; x < 41; ++x) {
            const uint16_t colour = Sample16(result.At(x, y));
            const uint16_t alpha = Sample16(result.At(x, y) + 2);
            ASSERT_EQ(alpha, Sample16(expectedAlpha.At(x, y))) << x << "," << y;
            if (alpha == 0) continue;
            // The colour is the same everywhere, so a weighted mean gives it back whatever the
            // weights; the tolerance of 2 leaves room for rounding.
            EXPECT_NEAR(colour, kColour, 2) << x << "," << y;
            // Going from 16 to 8 bits divides by 257: 128 / 257 is 0.498 and rounds to 0, while
            // 129 / 257 is 0.502 and rounds to 1.
            if (alpha < 129) ++faint;  // 0 when rounded to 8 bits
        }
    }
    // Without a faint pixel the colour check would pass without having tried the unweighted case.
    EXPECT_GT(faint, 0);
}

// Filters the same colours with and without an alpha channel, using equal settings. Equal colour
// bytes show that the alpha has no influence on them, even where it is 0.
TEST(BridgeTest, SpotKeepsEverySampleOfTheAlphaAndFiltersTheColourAlone) {
    const Layout withAlpha = kLayouts[5];
    const Layout withoutAlpha{"rgb16", 3, 2, false};
    const Block image = RandomBlock(withAlpha, 50, 40, 3);
    Block colourOnly(withoutAlpha, 50, 40);
    for (int32_t y = 0; y < 40; ++y) {
        for (int32_t x = 0; x < 50; ++x)
            std::memcpy(colourOnly.At(x, y), image.At(x, y), 6);
    }
    Block result(withAlpha, 50, 40), expected(withoutAlpha, 50, 40);
    char error[512] = "";
    ASSERT_TRUE(
        qvk_gegl_spot(&image.pixels, &result.pixels, 20, 15, 30, 2, 1, 35, nullptr, nullptr, error, sizeof error))
        << error;
    ASSERT_TRUE(qvk_gegl_spot(&colourOnly.pixels, &expected.pixels, 20, 15, 30, 2, 1, 35, nullptr, nullptr, error,
                              sizeof error))
        << error;
    for (int32_t y = 0; y < 40; ++y) {
        for (int32_t x = 0; x < 50; ++x) {
            ASSERT_EQ(std::memcmp(result.At(x, y), expected.At(x, y), 6), 0) << x << "," << y;
            // Bytes 0 to 5 are the three 16-bit colour samples; the alpha is compared with the
            // input, not with a filtered value.
            ASSERT_EQ(std::memcmp(result.At(x, y) + 6, image.At(x, y) + 6, 2), 0) << x << "," << y;
        }
    }
}

TEST(BridgeTest, ProgressOfAWholeCallRisesToTheEnd) {
    const Block image = RandomBlock(kLayouts[2], 64, 48, 1);
    Block result(kLayouts[2], 64, 48);
    std::vector<double> reports;
    // A lambda without captures converts to a plain function pointer, so the vector has to travel
    // through the `data` argument.
    const QvkGeglProgress record = [](void* data, double fraction) {
        static_cast<std::vector<double>*>(data)->push_back(fraction);
    };
    char error[512] = "";
    ASSERT_TRUE(
        qvk_gegl_spot(&image.pixels, &result.pixels, 32, 24, 20, 1, 1, 50, record, &reports, error, sizeof error));
    ASSERT_FALSE(reports.empty());
    // Equal neighbours count as sorted, so a fraction may be reported twice but may not fall.
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
    EXPECT_GE(reports.front(), 0.0);
    EXPECT_LE(reports.back(), 1.0);
    // The last report need not be 1: the spot operation sends its own 1.0 after the call succeeds.
    EXPECT_GT(reports.back(), 0.5);
}

// Every failure answers 0 with a reason and writes not one byte of the result.
TEST(BridgeTest, AFailedCallLeavesTheResultUntouched) {
    const Block image = RandomBlock(kLayouts[3], 30, 20, 2);
    // rgba8 against the rgb16 result: a mismatch that the last case alone uses.
    const Block other = RandomBlock(kLayouts[2], 30, 20, 2);
    struct Failing {
        const char* name;
        std::function<int(QvkGeglPixels*, char*, size_t)> call;
    };
    const Failing failures[] = {
        {"a kernel whose outer weights vanish",
         [&](QvkGeglPixels* result, char* error, size_t size) {
             // At sigma 0.01 a tap one pixel from the centre already weighs exp(-5000), which is
             // zero in double precision.
             return qvk_gegl_blur(&image.pixels, result, 0, 0, 0.01f, 4001, 1, nullptr, nullptr, error, size);
         }},
        {"a result outside the reach",
         [&](QvkGeglPixels* result, char* error, size_t size) {
             // The source is 30 x 20, so a result placed at (500, 500) lies far beyond a kernel of
             // sigma 1.
             return qvk_gegl_blur(&image.pixels, result, 500, 500, 1.0f, 0, 1, nullptr, nullptr, error, size);
         }},
        {"a spot size out of range",
         [&](QvkGeglPixels* result, char* error, size_t size) {
             // A size of 10 is below the 20 that the operation's own property allows.
             return qvk_gegl_spot(&image.pixels, result, 0, 0, 10, 2, 0, 0, nullptr, nullptr, error, size);
         }},
        {"a source of another layout",
         [&](QvkGeglPixels* result, char* error, size_t size) {
             return qvk_gegl_spot(&other.pixels, result, 0, 0, 50, 2, 0, 0, nullptr, nullptr, error, size);
         }},
    };
    for (const Failing& failing : failures) {
        SCOPED_TRACE(failing.name);
        Block result(kLayouts[3], 30, 20);
        // A nonzero pattern is needed because a new Block is all zeros, and zeros written by a
        // failed call would go unnoticed.
        std::fill(result.bytes.begin(), result.bytes.end(), 0xA5);
        char error[512] = "";
        EXPECT_EQ(failing.call(&result.pixels, error, sizeof error), 0);
        EXPECT_STRNE(error, "");
        EXPECT_TRUE(std::all_of(result.bytes.begin(), result.bytes.end(), [](uint8_t b) { return b == 0xA5; }));
    }
}

}  // namespace
