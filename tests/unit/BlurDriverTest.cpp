// The tiled drivers: tiling, aprons, working images, progress per tile, and the limits of the geometry.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "BlurRequest.h"
#include "RaisedCode.h"
#include "TestHost.h"
#include "blur/SeparableConvolution.h"

namespace {

using qvktest::Blur;
using qvktest::Fault;
using qvktest::Op;
using qvktest::RaisedCode;
using qvktest::Rect;
using qvktest::TestHost;
using qvktest::ToString;
using Texts = std::vector<std::string>;

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();

// The number of progress reports between consecutive copies that fill a tile and write it out.
std::vector<int32_t> StepsPerTile(const TestHost& host, size_t copiesPerTile) {
    std::vector<int32_t> steps;
    size_t copies = 0;
    for (const auto& call : host.Calls()) {
        if (call.op == Op::CopyImageRegion && copies++ % copiesPerTile == 0) steps.push_back(0);
        if (call.op == Op::UpdateProgress && !steps.empty()) ++steps.back();
    }
    return steps;
}

TEST(BlurTiles, SixHundredByThreeHundredInDefaultTiles) {
    TestHost host;
    const QVKImageHandle source = host.AddImage(1, 600, 300);
    host.FillRandom(source, 600);
    // Every step of every tile grows the integer position: the host hears each one.
    host.EnableProgress(1 << 20);
    const auto outcome = Blur(host, source, Rect(0, 599, 0, 299));
    ASSERT_TRUE(outcome.ok);
    EXPECT_EQ(ToString(outcome.resultRect), ToString(Rect(-3, 602, -3, 302)));
    EXPECT_EQ(host.CallTexts(Op::CreateImage),
              (Texts{"CreateImage(model=1, 606x306, kept)", "CreateImage(model=1, 262x262, temporary)",
                     "CreateImage(model=1, 256x262, temporary)", "CreateImage(model=1, 256x256, temporary)"}));
    // Source #1, result #2, tiles #3 (source), #4 (intermediate), #5 (result).
    EXPECT_EQ(
        host.CallTexts(Op::CopyImageRegion),
        (Texts{"CopyImageRegion(#3 @0,0 <- #1 @0,0 256x256)", "CopyImageRegion(#2 @0,0 <- #5 @0,0 256x256)",
               "CopyImageRegion(#3 @0,0 <- #1 @250,0 262x256)", "CopyImageRegion(#2 @256,0 <- #5 @0,0 256x256)",
               "CopyImageRegion(#3 @0,0 <- #1 @506,0 94x256)", "CopyImageRegion(#2 @512,0 <- #5 @0,0 94x256)",
               "CopyImageRegion(#3 @0,0 <- #1 @0,250 256x50)", "CopyImageRegion(#2 @0,256 <- #5 @0,0 256x50)",
               "CopyImageRegion(#3 @0,0 <- #1 @250,250 262x50)", "CopyImageRegion(#2 @256,256 <- #5 @0,0 256x50)",
               "CopyImageRegion(#3 @0,0 <- #1 @506,250 94x50)", "CopyImageRegion(#2 @512,256 <- #5 @0,0 94x50)"}));
    // Apron rows plus result columns of each tile: 256 + 256, 256 + 256, 256 + 94, 50 + 256, 50 + 256, 50 + 94.
    EXPECT_EQ(StepsPerTile(host, 2), (std::vector<int32_t>{512, 512, 350, 306, 306, 144}));
    // A root of 6 steps: tile k ends at k / 6 of the meter.
    const std::vector<int32_t> reports = host.ProgressReports();
    EXPECT_NEAR(reports[512], (1 << 20) / 6, 1);
    EXPECT_NEAR(reports.back(), 1 << 20, 1);
    qvktest::ExpectModelResult(host, source, outcome.result, Rect(0, 599, 0, 299), outcome.resultRect, {});
}

TEST(BlurTiles, LastColumnAndRowOfTilesAreSmaller) {
    TestHost host;
    const QVKImageHandle source = host.AddImage(3, 600, 300);
    ASSERT_TRUE(Blur(host, source, Rect(0, 599, 0, 299), Rect(0, 599, 0, 299)).ok);
    // An 8-bit RGB source, 7 taps, 256 x 256 tiles: working images of 262 x 262, 256 x 262 and 256 x 256.
    EXPECT_EQ(host.CallTexts(Op::CreateImage),
              (Texts{"CreateImage(model=3, 600x300, kept)", "CreateImage(model=3, 262x262, temporary)",
                     "CreateImage(model=3, 256x262, temporary)", "CreateImage(model=3, 256x256, temporary)"}));
    Texts written;
    for (const std::string& copy : host.CallTexts(Op::CopyImageRegion))
        if (copy.rfind("CopyImageRegion(#2", 0) == 0) written.push_back(copy);
    EXPECT_EQ(
        written,
        (Texts{"CopyImageRegion(#2 @0,0 <- #5 @0,0 256x256)", "CopyImageRegion(#2 @256,0 <- #5 @0,0 256x256)",
               "CopyImageRegion(#2 @512,0 <- #5 @0,0 88x256)", "CopyImageRegion(#2 @0,256 <- #5 @0,0 256x44)",
               "CopyImageRegion(#2 @256,256 <- #5 @0,0 256x44)", "CopyImageRegion(#2 @512,256 <- #5 @0,0 88x44)"}));
}

TEST(BlurTilesMasked, OneColumnPastATileMakesASecondTile) {
    TestHost host;
    const QVKImageHandle source = host.AddImage(1, 257, 256);
    const QVKImageHandle mask = host.AddImage(2, 257, 256);
    host.Fill(mask, 255);
    host.SetMask(source, mask, Rect(0, 256, 0, 255), false);
    host.EnableProgress(1 << 20);
    ASSERT_TRUE(Blur(host, source, Rect(0, 256, 0, 255), Rect(0, 256, 0, 255)).ok);
    // Colour in, mask in, colour out, mask out; the second tile is one column wide with an apron of 4.
    const Texts copies = host.CallTexts(Op::CopyImageRegion);
    ASSERT_EQ(copies.size(), 8u);
    EXPECT_EQ(copies[4], "CopyImageRegion(#5 @0,0 <- #1 @253,0 4x256)");
    EXPECT_EQ(copies[5], "CopyImageRegion(#8 @0,0 <- #2 @253,0 4x256)");
    EXPECT_EQ(copies[6], "CopyImageRegion(#3 @256,0 <- #7 @0,0 1x256)");
    EXPECT_EQ(copies[7], "CopyImageRegion(#4 @256,0 <- #10 @0,0 1x256)");
    // Rows plus pixel columns, the channel count not counted: 256 + 256 and 256 + 1.
    EXPECT_EQ(StepsPerTile(host, 4), (std::vector<int32_t>{512, 257}));
    EXPECT_NEAR(host.ProgressReports()[512], (1 << 20) / 2, 1) << "a root of 2 steps";
}

TEST(BlurTiles, UnusableTileSizesFailBeforeProgressOrWorkingImages) {
    struct Case {
        int32_t tileWidth, tileHeight;
    };
    for (const Case c : {Case{0, 256}, Case{256, -1}, Case{kMax, 256}, Case{256, kMax - 5}}) {
        for (bool masked : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.tileWidth << " x " << c.tileHeight << (masked ? " masked" : ""));
            TestHost host;
            host.tileWidth = c.tileWidth;
            host.tileHeight = c.tileHeight;
            host.EnableProgress();
            const QVKImageHandle source = host.AddImage(1, 20, 10);
            if (masked) host.SetMask(source, host.AddImage(2, 20, 10), Rect(0, 19, 0, 9), false);
            EXPECT_FALSE(Blur(host, source, Rect(0, 19, 0, 9)).ok);
            EXPECT_TRUE(host.CallTexts(Op::BeginProgress).empty());
            EXPECT_EQ(host.CallTexts(Op::CreateImage).size(), masked ? 2u : 1u) << "only the result images";
            EXPECT_EQ(host.LiveCreatedImages(), 0);
            EXPECT_TRUE(host.Violations().empty());
        }
    }
}

// A driver on its own: a request on a source of 8-bit gray with a Gaussian of sigma 1.
struct Driver {
    TestHost host;
    QVKGaussianKernel kernel{&host, 1.0f, 0, 0};
    QVK1DConvolutionAlgorithm algorithm{&host, &kernel, host.AddImage(1, 40, 30)};

    std::optional<int32_t> Run(QVKRect work, QVKRect resultRect, int32_t resultWidth, int32_t resultHeight) {
        algorithm.workRect = work;
        QVKImageType result(&host, 1, resultWidth, resultHeight, false);
        host.ClearLog();
        const std::optional<int32_t> code = RaisedCode([&] { algorithm.BlurTiles(result, resultRect); });
        calls = host.CallTexts();
        return code;
    }
    Texts calls;  // the host calls of the last run, the release of its result image not included
};

TEST(BlurTiles, GeometryBeyondThirtyTwoBitsIsRefusedBeforeAnyHostCall) {
    struct Case {
        const char* name;
        int32_t tileWidth, tileHeight;
        QVKRect resultRect;
        int32_t code;
    };
    const int32_t kMin = std::numeric_limits<int32_t>::min();
    const Case cases[] = {
        {"tile width", 0, 256, Rect(0, 9, 0, 9), 3},
        {"source tile wider than 32 bits", kMax - 5, 256, Rect(0, 9, 0, 9), 3},
        {"source tile taller than 32 bits", 256, kMax, Rect(0, 9, 0, 9), 3},
        {"more tiles than a meter counts", 1, 1, Rect(0, 49999, 0, 49999), 3},
        {"result wider than 32 bits", 256, 256, Rect(kMin, kMax, 0, 9), 2},
        {"result taller than 32 bits", 256, 256, Rect(0, 9, -2, kMax), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Driver d;
        d.host.tileWidth = c.tileWidth;
        d.host.tileHeight = c.tileHeight;
        EXPECT_EQ(d.Run(Rect(0, 39, 0, 29), c.resultRect, 10, 10), c.code);
        EXPECT_TRUE(d.calls.empty());
    }
}

TEST(BlurTiles, TileLoopEndsAtTheThirtyTwoBitLimit) {
    // A 21 x 21 work and result rectangle ending at the largest coordinate, in 8 x 8 tiles: the step past the
    // last tile would wrap in 32 bits. The host answers every copy as done, so only the geometry runs.
    Driver d;
    d.host.tileWidth = 8;
    d.host.tileHeight = 8;
    for (int32_t n = 0; n < 18; ++n)
        d.host.FailOp(Op::CopyImageRegion, n, Fault::NullHandle());
    const QVKRect edge = Rect(kMax - 20, kMax, kMax - 20, kMax);
    EXPECT_EQ(d.Run(edge, edge, 21, 21), std::nullopt);
    const Texts copies = d.host.CallTexts(Op::CopyImageRegion);
    ASSERT_EQ(copies.size(), 18u) << "3 x 3 tiles";
    EXPECT_EQ(copies[0], "CopyImageRegion(#3 @0,0 <- #1 @2147483627,2147483627 11x11)");
    EXPECT_EQ(copies[16], "CopyImageRegion(#3 @0,0 <- #1 @2147483640,2147483640 8x8)");
    EXPECT_EQ(copies[17], "CopyImageRegion(#2 @16,16 <- #5 @0,0 5x5)");
}

TEST(BlurTiles, ApronThatMissesTheWorkRectangleIsRefused) {
    Driver d;
    EXPECT_EQ(d.Run(Rect(0, 9, 0, 9), Rect(20, 29, 0, 9), 10, 10), 2);
    EXPECT_TRUE(d.host.CallTexts(Op::CopyImageRegion).empty());
}

}  // namespace
