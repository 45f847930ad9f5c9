// Moving pixel rectangles between images: the host's copy first, else the engine's own.
#include <gtest/gtest.h>

#include "RaisedCode.h"
#include "TestHost.h"
#include "host/QVKImage.h"

namespace {

using qvktest::Fault;
using qvktest::Layout;
using qvktest::Op;
using qvktest::RaisedCode;
using qvktest::TestHost;

// The client keeps the address of host, so host has to be declared first: members are built in
// declaration order and destroyed in reverse.
struct Transfer {
    TestHost host;
    QVKClientServicesClient client{&host};
};

TEST(TransferRegion, EmptyRectangleRefusedBeforeAskingTheHost) {
    Transfer t;
    QVKImageType a(&t.host, t.host.AddImage(1, 4, 4), false);
    QVKImageType b(&t.host, t.host.AddImage(1, 4, 4), false);
    // Wrapping the two images has already logged GetImageInfo calls. Clearing the log here lets
    // the check below mean that the transfers themselves asked nothing.
    t.host.ClearLog();
    // A width or height of zero or less is refused with 2, even when the other extent is valid.
    // This differs from the 1 given for a rectangle that the engine cannot copy.
    EXPECT_EQ(RaisedCode([&] { t.client.TransferRegion(a, 0, 0, b, 0, 0, 0, 5); }), 2);
    EXPECT_EQ(RaisedCode([&] { t.client.TransferRegion(a, 0, 0, b, 0, 0, 5, -1); }), 2);
    EXPECT_TRUE(t.host.Calls().empty());
}

TEST(TransferRegion, HostCopyIsFinalWithoutChecks) {
    Transfer t;
    QVKImageType a(&t.host, t.host.AddImage(1, 4, 4), false);
    QVKImageType b(&t.host, t.host.AddImage(7, 2, 2), false);
    t.host.ClearLog();
    t.host.FailOp(Op::CopyImageRegion, 0, Fault::NullHandle());  // answers 0 and does nothing
    // The models differ and the 9x9 rectangle leaves both images, which the engine's own copy
    // would refuse. Once the host answers 0 the transfer counts as done, so none of those checks
    // run and the pixels are not examined.
    EXPECT_EQ(RaisedCode([&] { t.client.TransferRegion(a, 3, 3, b, -1, 0, 9, 9); }), std::nullopt);
    EXPECT_EQ(t.host.CallTexts(), std::vector<std::string>{"CopyImageRegion(#1 @3,3 <- #2 @-1,0 9x9)"});
}

// An error from the host's copy is not a cue to fall back on the engine's own copy. The code is
// raised as it came, and a throw becomes kHostThrew.
TEST(TransferRegion, HostAnswersOtherThanZeroAndOne) {
    for (Fault fault : {Fault::Code(5), Fault::Code(-1), Fault::Throws()}) {
        SCOPED_TRACE(fault.Describe());
        Transfer t;
        QVKImageType a(&t.host, t.host.AddImage(1, 4, 4), false);
        QVKImageType b(&t.host, t.host.AddImage(1, 4, 4), false);
        t.host.FailOp(Op::CopyImageRegion, 0, fault);
        EXPECT_EQ(RaisedCode([&] { t.client.TransferRegion(a, 0, 0, b, 0, 0, 4, 4); }),
                  fault.kind == Fault::Throw ? qvk::kHostThrew : fault.code);
    }
}

TEST(TransferRegion, EngineCopiesWhenTheHostDoesNotAndRefusesWhatItCannotCopy) {
    struct Case {
        const char* name;
        int32_t destinationModel, sourceModel;
        bool sourcePixels;
        int32_t dx, dy, sx, sy, w, h;
        std::optional<int32_t> expected;
    };
    // Both images are 6x5. Starting at x 5 with width 2 ends at 7, and starting at y 4 with height
    // 2 ends at 6, each one too far. Models 3 and 4 have the same pixel size but still do not mix.
    // In the last case 1 + INT32_MAX would turn negative in 32 bits and slip past a plain edge
    // check.
    const Case cases[] = {
        {"whole image", 3, 3, true, 0, 0, 0, 0, 6, 5, std::nullopt},
        {"inner rectangle", 3, 3, true, 1, 2, 2, 1, 3, 2, std::nullopt},
        {"no source pixels", 3, 3, false, 0, 0, 0, 0, 2, 2, 1},
        {"different models, same size", 3, 4, true, 0, 0, 0, 0, 2, 2, 1},
        {"different pixel sizes", 3, 7, true, 0, 0, 0, 0, 2, 2, 1},
        {"one bit per pixel", 0, 0, true, 0, 0, 0, 0, 2, 2, 1},
        {"destination x negative", 3, 3, true, -1, 0, 0, 0, 2, 2, 1},
        {"destination right edge", 3, 3, true, 5, 0, 0, 0, 2, 2, 1},
        {"destination y negative", 3, 3, true, 0, -1, 0, 0, 2, 2, 1},
        {"destination bottom edge", 3, 3, true, 0, 4, 0, 0, 2, 2, 1},
        {"source x negative", 3, 3, true, 0, 0, -1, 0, 2, 2, 1},
        {"source right edge", 3, 3, true, 0, 0, 5, 0, 2, 2, 1},
        {"source y negative", 3, 3, true, 0, 0, 0, -1, 2, 2, 1},
        {"source bottom edge", 3, 3, true, 0, 0, 0, 4, 2, 2, 1},
        {"extent wraps in 32 bits", 3, 3, true, 1, 0, 0, 0, INT32_MAX, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Transfer t;
        t.host.provideCopy = false;
        // The destination gets 3 bytes of padding per row, so a copy that writes past the end of a
        // row is caught by the padding check at the end.
        const QVKImageHandle to = t.host.AddImage(c.destinationModel, 6, 5, Layout{3});
        const QVKImageHandle from = t.host.AddImage(c.sourceModel, 6, 5, Layout{0, true, c.sourcePixels});
        t.host.FillRandom(from, 7);
        // Taken before the transfer, so that a refusal halfway through a copy would show as
        // changed pixels.
        const std::vector<uint8_t> before = t.host.Pixels(to);
        QVKImageType destination(&t.host, to, false);
        QVKImageType source(&t.host, from, false);
        EXPECT_EQ(RaisedCode([&] { t.client.TransferRegion(destination, c.dx, c.dy, source, c.sx, c.sy, c.w, c.h); }),
                  c.expected);
        if (c.expected) {
            EXPECT_EQ(t.host.Pixels(to), before) << "a refused copy writes nothing";
            continue;
        }
        const int32_t bytesPerPixel = qvktest::BytesPerPixel(c.sourceModel);
        for (int32_t y = 0; y < 5; ++y)
            for (int32_t x = 0; x < 6; ++x)
                for (int32_t b = 0; b < bytesPerPixel; ++b) {
                    // For the inner rectangle, destination pixel (3,3) must come from source (3 -
                    // 1 + 2, 3 - 2 + 1) = (4,2). Pixels outside the rectangle must still hold the
                    // 0 they started with.
                    const bool inside = x >= c.dx && x < c.dx + c.w && y >= c.dy && y < c.dy + c.h;
                    const uint8_t expected =
                        inside ? t.host.Row(from, y - c.dy + c.sy)[(x - c.dx + c.sx) * bytesPerPixel + b] : 0;
                    ASSERT_EQ(t.host.Row(to, y)[x * bytesPerPixel + b], expected) << x << "," << y;
                }
        EXPECT_TRUE(t.host.PaddingIntact(to));
    }
}

// Rows closer together than their length (or 0 apart) overlap: such an image is not copied, either way up.
TEST(TransferRegion, EngineRefusesImagesWhoseRowsOverlap) {
    // A row of six 3-byte pixels needs 18 bytes, so 17 and -17 are the nearest strides that are
    // too short. The sign only gives the direction; the distance is what counts.
    for (const int32_t rowBytes : {0, 1, 17, -1, -17}) {
        for (const bool sourceSide : {true, false}) {
            SCOPED_TRACE(std::to_string(rowBytes) + (sourceSide ? " source" : " destination"));
            Transfer t;
            t.host.provideCopy = false;
            QVKImageType destination(&t.host, t.host.AddImage(3, 6, 5), false);
            QVKImageType source(&t.host, t.host.AddImage(3, 6, 5), false);
            (sourceSide ? source : destination).rowBytes = rowBytes;  // 6 RGB8 pixels are 18 bytes
            // The 2x2 rectangle uses just 6 bytes per row and would not overlap at stride 17. It
            // is refused all the same, because the check measures the full width of the image.
            EXPECT_EQ(RaisedCode([&] { t.client.TransferRegion(destination, 0, 0, source, 0, 0, 2, 2); }), 1);
        }
    }
    Transfer t;
    t.host.provideCopy = false;
    QVKImageType destination(&t.host, t.host.AddImage(3, 6, 1), false);
    QVKImageType source(&t.host, t.host.AddImage(3, 6, 1), false);
    source.rowBytes = 0;  // one row: its stride is never used
    EXPECT_EQ(RaisedCode([&] { t.client.TransferRegion(destination, 0, 0, source, 0, 0, 6, 1); }), std::nullopt);
}

// A copy request names both images by handle. The tile has none, so the engine has to copy the
// pixels itself without trying the host first.
TEST(TransferRegion, ImageWithoutHandleIsCopiedWithoutAskingTheHost) {
    Transfer t;
    const QVKImageHandle from = t.host.AddImage(1, 3, 3);
    t.host.Fill(from, 9);
    QVKImageType source(&t.host, from, false);
    t.host.createWithoutHandle = true;
    QVKImageType tile(&t.host, 1, 3, 3, true);
    t.host.ClearLog();
    t.client.TransferRegion(tile, 0, 0, source, 0, 0, 3, 3);
    EXPECT_TRUE(t.host.Calls().empty());
    // One byte per pixel makes this the last pixel of the last row, so the copy reached the far
    // corner.
    EXPECT_EQ(tile.Row(2)[2], 9);
}

TEST(TransferRegion, StridesOfAnyKindGiveTheSamePixels) {
    // Seven pixels of 8 bytes make 56, so the strides are 56, 61, -56 and -58. All sixteen
    // pairings run, including opposite directions and the odd stride 61, at which 16-bit channels
    // do not stay aligned from row to row.
    const Layout layouts[] = {Layout{0}, Layout{5}, Layout{0, true}, Layout{2, true}};
    for (const Layout& sourceLayout : layouts)
        for (const Layout& destinationLayout : layouts) {
            Transfer t;
            t.host.provideCopy = false;
            const QVKImageHandle from = t.host.AddImage(8, 7, 4, sourceLayout);
            const QVKImageHandle to = t.host.AddImage(8, 7, 4, destinationLayout);
            t.host.FillRandom(from, 3);
            QVKImageType source(&t.host, from, false);
            QVKImageType destination(&t.host, to, false);
            t.client.TransferRegion(destination, 0, 0, source, 0, 0, 7, 4);
            EXPECT_EQ(t.host.Pixels(to), t.host.Pixels(from));
            // Copying whole strides instead of only the 56 pixel bytes of each row would overwrite
            // the destination's padding and fail here.
            EXPECT_TRUE(t.host.PaddingIntact(to));
        }
}

}  // namespace
