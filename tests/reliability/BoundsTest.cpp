// No byte outside a row's pixels is touched. Every image the host hands out here has an inaccessible page
// right after the end of its last stored row, or right before its first, and rows exactly as long as their
// pixels, so any read or write past them faults; padded rows keep their sentinel bytes; strides of more
// than 10^9 bytes take every offset past 2^31; and none of it, nor the tile size, changes a pixel.
#include <gtest/gtest.h>

#include "Scenario.h"

namespace {

using qvkreliability::Call;
using qvkreliability::Filter;
using qvkreliability::Mask;
using qvkreliability::Scenario;
using qvktest::Guard;
using qvktest::Layout;

std::string Describe(const Layout& layout) {
    std::string text = layout.guard == Guard::After    ? "guard after"
                       : layout.guard == Guard::Before ? "guard before"
                                                       : "";
    if (layout.bottomUp) text += ", bottom-up";
    if (layout.padding != 0) text += ", padding " + std::to_string(layout.padding);
    return text;
}

// What the tests below stand on: a guarded image faults one byte past the end of its last stored row, or one
// byte before its first.
TEST(BoundsDeathTest, GuardPagesFault) {
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    qvktest::TestHost host;
    const QVKImageHandle after = host.AddImage(3, 5, 4, {0, false, true, Guard::After});
    const QVKImageHandle before = host.AddImage(3, 5, 4, {0, true, true, Guard::Before});
    volatile uint8_t* pastLastRow = host.Row(after, 3) + 15;
    volatile uint8_t* beforeFirstRow = host.Row(before, 3) - 1;  // bottom-up: the bottom row is stored first
    EXPECT_DEATH(*pastLastRow = 1, "");
    EXPECT_DEATH(*beforeFirstRow = 1, "");
    EXPECT_TRUE(host.PaddingIntact(after) && host.PaddingIntact(before));
}

// The result of `scenario` with compact images, against the same call with `layout` for the source, its mask
// and every image the engine creates.
void ExpectSameResultIn(const Scenario& scenario, const Layout& layout, uint32_t seed) {
    Call compact(scenario, seed);
    ASSERT_TRUE(compact.Run());
    Scenario placed = scenario;
    placed.sourceLayout = layout;
    Call guarded(placed, seed, layout);
    ASSERT_TRUE(guarded.Run());
    EXPECT_EQ(guarded.BrokenPromises(), std::vector<std::string>{});
    EXPECT_EQ(guarded.ResultPixels(), compact.ResultPixels());
}

TEST(Bounds, GuardedRowsChangeNoPixel) {
    const int32_t models[] = {1, 3, 5, 6, 7, 8};
    const Layout layouts[] = {{0, false, true, Guard::After}, {0, false, true, Guard::Before},
                              {0, true, true, Guard::After},  {0, true, true, Guard::Before},
                              {3, false, true, Guard::After}, {5, true, true, Guard::Before}};
    uint32_t seed = 0;
    for (int32_t model : models)
        for (const Layout& layout : layouts)
            for (bool hostCopy : {true, false}) {
                const Scenario scenarios[] = {
                    {"blur", Filter::Blur, model, 13, 10, {}, hostCopy, true, 6, 4},
                    {"masked blur", Filter::Blur, model, 13, 10, {}, hostCopy, false, 5, 7, Mask::Owned, true},
                    {"blur, even kernel",
                     Filter::Blur,
                     model,
                     7,
                     3,
                     {},
                     hostCopy,
                     false,
                     256,
                     256,
                     Mask::None,
                     false,
                     false,
                     1.5f,
                     6},
                    {"spot filter", Filter::Spot, model, 11, 6, {}, hostCopy, true, 256, 256, Mask::None, false, true},
                };
                for (const Scenario& scenario : scenarios) {
                    SCOPED_TRACE(testing::Message()
                                 << scenario.name << ", model " << model << ", " << Describe(layout)
                                 << (hostCopy ? ", host copy" : ", engine copy") << ", seed " << seed);
                    ExpectSameResultIn(scenario, layout, ++seed);
                }
            }
}

// Row strides above 10^9 bytes, so that row offsets pass 2^31 in both directions: the images live in lazily
// reserved memory, of which only the rows' pages and their neighbours are touched.
TEST(Bounds, StridesBeyondOneGigabyte) {
    constexpr int32_t kPadding = 1'100'000'000;
    const Scenario scenarios[] = {
        {"blur", Filter::Blur, 7, 40, 3, {}, false, false, 16, 4},
        {"masked blur", Filter::Blur, 8, 40, 3, {}, false, true, 16, 4, Mask::Owned},
        {"spot filter", Filter::Spot, 7, 40, 3, {}, false, true, 256, 256, Mask::None, false, true},
    };
    uint32_t seed = 50;
    for (const Scenario& scenario : scenarios)
        for (bool bottomUp : {false, true})
            for (bool createdToo : {false, true}) {
                SCOPED_TRACE(testing::Message() << scenario.name << (bottomUp ? ", bottom-up" : "")
                                                << (createdToo ? ", created images too" : ", source only"));
                const Layout huge{kPadding, bottomUp, true, Guard::After};
                Call compact(scenario, ++seed);
                ASSERT_TRUE(compact.Run());
                Scenario placed = scenario;
                placed.sourceLayout = huge;
                Call wide(placed, seed, createdToo ? huge : Layout{});
                ASSERT_TRUE(wide.Run());
                EXPECT_EQ(wide.BrokenPromises(), std::vector<std::string>{});
                EXPECT_EQ(wide.ResultPixels(), compact.ResultPixels());
            }
}

// The tile size is the host's choice and changes no pixel: from one pixel to long thin strips, against the
// default 256 x 256, in guarded memory.
TEST(Bounds, TileSizesChangeNoPixel) {
    struct TileSize {
        int32_t width, height;
    };
    const TileSize sizes[] = {{1, 1}, {1, 9}, {9, 1}, {2, 3}, {5, 4}, {16, 16}, {255, 1}, {1000, 3}, {3, 1000}};
    const Layout guarded{0, false, true, Guard::After};
    uint32_t seed = 70;
    for (Mask mask : {Mask::None, Mask::NotOwned})
        for (int32_t model : {3, 8}) {
            const Scenario standard{"blur", Filter::Blur, model, 21, 14, guarded, true, false, 256, 256, mask};
            Call reference(standard, ++seed, guarded);
            ASSERT_TRUE(reference.Run());
            for (const TileSize& size : sizes) {
                SCOPED_TRACE(testing::Message() << "tiles " << size.width << " x " << size.height << ", model " << model
                                                << (mask == Mask::None ? "" : ", masked"));
                Scenario tiled = standard;
                tiled.tileWidth = size.width;
                tiled.tileHeight = size.height;
                Call c(tiled, seed, guarded);
                ASSERT_TRUE(c.Run());
                EXPECT_EQ(c.BrokenPromises(), std::vector<std::string>{});
                EXPECT_EQ(c.ResultPixels(), reference.ResultPixels());
            }
        }
}

}  // namespace
