// The blur request through its export: rectangles, masks, ownership, host call order, and pixels against
// the model for every layout, copy mode and tile size the host controls.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "BlurRequest.h"
#include "FaultSweep.h"
#include "TestHost.h"

namespace {

using qvktest::Blur;
using qvktest::BlurOutcome;
using qvktest::BlurParameters;
using qvktest::Fault;
using qvktest::kNoLimit;
using qvktest::Layout;
using qvktest::Op;
using qvktest::Rect;
using qvktest::TestHost;
using qvktest::ToString;
using Texts = std::vector<std::string>;

// Spells a handle as the host's log does. The test host uses small numbers as handles, so the
// first image added is #1.
std::string Name(QVKImageHandle image) {
    return "#" + std::to_string(reinterpret_cast<uintptr_t>(image));
}

// Compares whole entries, so counting ReleaseImage(#1) does not pick up ReleaseImage(#10).
int32_t Count(const Texts& texts, const std::string& text) {
    return static_cast<int32_t>(std::count(texts.begin(), texts.end(), text));
}

std::string Joined(const Texts& texts) {
    std::string all;
    for (const std::string& t : texts)
        all += "\n  " + t;
    return all;
}

// Follows the request through its steps: the rectangle is clipped to the source, the mask is asked
// for, the reach is added, and the caller's limit cuts the grown rectangle.
TEST(GaussianBlur, RequestGeometry) {
    struct Case {
        const char* name;
        QVKRect rect, limit;
        BlurParameters parameters;
        bool ok;
        QVKRect resultRect;  // as the caller sees it afterwards
        // The mask query comes after the clip and before the limit. A rectangle that is empty or
        // outside the source therefore ends without it, while a limit that misses the reach is
        // found out only after it.
        bool asksForMask;
    };
    // Clipping comes before growing: -10..20 becomes 0..20 and then -3..23, not -13..23. An even
    // size of 4 reaches 1 pixel left and 2 right, so 0..99 becomes -1..101. In the last case the
    // left edge is max(-3, 500) = 500 and the right edge min(102, 600) = 102; this inverted
    // rectangle is written back although the call fails.
    const Case cases[] = {
        {"whole 100 x 50, automatic size", Rect(0, 99, 0, 49), kNoLimit, {}, true, Rect(-3, 102, -3, 52), true},
        {"even size 4 reaches one less left and above",
         Rect(0, 99, 0, 49),
         kNoLimit,
         {1.0f, 4},
         true,
         Rect(-1, 101, -1, 51),
         true},
        {"negative size is automatic", Rect(0, 99, 0, 49), kNoLimit, {1.0f, -3}, true, Rect(-3, 102, -3, 52), true},
        {"limit to the source's bounds", Rect(0, 99, 0, 49), Rect(0, 99, 0, 49), {}, true, Rect(0, 99, 0, 49), true},
        {"rect partly outside is clipped", Rect(-10, 20, 40, 70), kNoLimit, {}, true, Rect(-3, 23, 37, 52), true},
        {"single tap reaches nothing", Rect(5, 9, 6, 8), kNoLimit, {1.0f, 1}, true, Rect(5, 9, 6, 8), true},
        {"rect wholly outside", Rect(200, 300, 0, 10), Rect(5, 6, 7, 8), {}, false, Rect(5, 6, 7, 8), false},
        {"empty rect", Rect(10, 9, 0, 10), kNoLimit, {}, false, kNoLimit, false},
        {"limit misses the reach: the empty outcome is written",
         Rect(0, 99, 0, 49),
         Rect(500, 600, 0, 10),
         {},
         false,
         Rect(500, 102, 0, 10),
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new host for each case, so the log and the count of live images start from nothing.
        TestHost host;
        const QVKImageHandle source = host.AddImage(1, 100, 50);
        host.FillRandom(source, 7);
        const BlurOutcome outcome = Blur(host, source, c.rect, c.limit, c.parameters);
        EXPECT_EQ(outcome.ok, c.ok);
        EXPECT_EQ(ToString(outcome.resultRect), ToString(c.resultRect));
        EXPECT_EQ(host.CallTexts(Op::GetImageMask).size(), c.asksForMask ? 1u : 0u);
        if (!c.ok) {
            // Blur passes in a non-null handle, so null here means that the export cleared it.
            EXPECT_EQ(outcome.result, nullptr);
        } else {
            // Ends the whole test, not just this case, since the checks below need a real image.
            ASSERT_NE(outcome.result, nullptr);
            EXPECT_EQ(host.Width(outcome.result), c.resultRect.right - c.resultRect.left + 1);
            EXPECT_EQ(host.Height(outcome.result), c.resultRect.bottom - c.resultRect.top + 1);
            EXPECT_FALSE(host.IsReleased(outcome.result));
            // The model gets the clipped request, not the grown result: pixels outside it count as
            // absent even where the source has them.
            const QVKRect work = qvktest::Intersect(c.rect, Rect(0, 99, 0, 49));
            qvktest::ExpectModelResult(host, source, outcome.result, work, outcome.resultRect, c.parameters);
        }
        // Only images made through CreateImage count, so the source does not. On success the one
        // left is the result, which now belongs to the caller.
        EXPECT_EQ(host.LiveCreatedImages(), c.ok ? 1 : 0);
        EXPECT_TRUE(host.Violations().empty()) << Joined(host.Violations());
    }
}

// A size of 1 has no reach, so the result is the same 9 x 7 pixels as the source and the buffers
// can be compared whole. The size is given outright, so sigma has no say in the reach.
TEST(GaussianBlur, SingleTapReturnsTheSourceUnchanged) {
    TestHost host;
    const QVKImageHandle source = host.AddImage(8, 9, 7);
    host.FillRandom(source, 3);
    const BlurOutcome outcome = Blur(host, source, Rect(0, 8, 0, 6), kNoLimit, {0.7f, 1});
    ASSERT_TRUE(outcome.ok);
    EXPECT_EQ(host.Pixels(outcome.result), host.Pixels(source));
}

// Both reference parameters of the export name the same object, so writing the result rectangle
// also changes the request. The reach of 3 would give 7..23 by 2..12; the limit cuts it back to
// 10..20 by 5..9.
TEST(GaussianBlur, OneObjectAsRectAndResultRect) {
    TestHost host;
    const QVKImageHandle source = host.AddImage(3, 30, 20);
    host.FillRandom(source, 11);
    QVKRect both = Rect(10, 20, 5, 9);
    QVKImageHandle result = nullptr;
    ASSERT_TRUE(QVKGaussianBlur(&host, source, both, result, both, 1.0f, 0, false));
    // The request is copied first, so it limits its own reach: the result is the request itself.
    EXPECT_EQ(ToString(both), ToString(Rect(10, 20, 5, 9)));
    qvktest::ExpectModelResult(host, source, result, Rect(10, 20, 5, 9), both, {});
}

// Covers zero, a negative, not-a-number, infinity, and finite values too large and too small for
// the automatic size. They are turned down before the source is even described.
TEST(GaussianBlur, RefusedSigmasMakeNoHostCall) {
    for (float sigma : {0.0f, -1.0f, std::nanf(""), std::numeric_limits<float>::infinity(), 1.0e9f, 0.05f}) {
        SCOPED_TRACE(sigma);
        TestHost host;
        const QVKImageHandle source = host.AddImage(1, 10, 10);
        // Emptied just before the request, so the log afterwards holds only what the blur itself
        // asked for.
        host.ClearLog();
        // The limit is a rectangle no other step would produce, so finding it unchanged shows that
        // nothing was written. The result handle, in contrast, is still cleared.
        const BlurOutcome outcome = Blur(host, source, Rect(0, 9, 0, 9), Rect(1, 2, 3, 4), {sigma});
        EXPECT_FALSE(outcome.ok);
        EXPECT_EQ(outcome.result, nullptr);
        EXPECT_EQ(ToString(outcome.resultRect), ToString(Rect(1, 2, 3, 4)));
        EXPECT_TRUE(host.Calls().empty());
    }
}

// A host whose image `wide` is a gray picture 2^31 - 1 pixels wide and 10 high, known by its description only.
class WideSourceHost : public TestHost {
public:
    // The last column is then 2^31 - 2, one below the largest coordinate, so a reach of 3 to the
    // right no longer fits in 32 bits.
    static constexpr int32_t kWidth = std::numeric_limits<int32_t>::max();
    QVKImageHandle wide = reinterpret_cast<QVKImageHandle>(uintptr_t{1000});  // named "?" in the log

    int32_t GetImageInfo(QVKImageHandle image, int32_t& modelIndex, int32_t& width, int32_t& height, uint8_t*& data,
                         int32_t& rowBytes) override {
        // Other images, such as the result and the tiles, still go to the normal test host; only
        // `wide` is described here. Its data is null, so its pixels can't be read.
        if (image != wide) return TestHost::GetImageInfo(image, modelIndex, width, height, data, rowBytes);
        modelIndex = 1, width = kWidth, height = 10, data = nullptr, rowBytes = 0;
        return 0;
    }
};

TEST(GaussianBlur, ResultRectangleBeyondThirtyTwoBitsIsRefused) {
    const int32_t kMax = WideSourceHost::kWidth;
    struct Case {
        const char* name;
        QVKRect rect, limit;
        bool ok;
        QVKRect resultRect;
    };
    // With M = 2^31 - 1, the first right edge is M - 1 + 3 = M + 2, which does not fit. The limit
    // in the second case cuts it to M, leaving a width of 13. In the third, both edges -3 and M
    // fit, but the width M + 4 does not, so checking the edges alone would not be enough.
    const Case cases[] = {
        {"reach passes the largest coordinate: nothing written", Rect(kMax - 10, kMax - 1, 0, 9), kNoLimit, false,
         kNoLimit},
        {"a limit brings it back", Rect(kMax - 10, kMax - 1, 0, 9), Rect(kMax - 12, kMax, 0, 9), true,
         Rect(kMax - 12, kMax, 0, 9)},
        {"coordinates fit but the width does not", Rect(0, kMax - 1, 0, 9), Rect(-3, kMax, 0, 9), false,
         Rect(-3, kMax, 0, 9)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WideSourceHost host;
        // Answers that there is no mask, which keeps the request on the plain path for a source
        // that the base host does not hold.
        host.getMaskAnswer = 1;
        // The host "copies" every region: only the geometry is under test.
        for (int32_t n = 0; n < 4; ++n)
            host.FailOp(Op::CopyImageRegion, n, Fault::NullHandle());
        const BlurOutcome outcome = Blur(host, host.wide, c.rect, c.limit);
        EXPECT_EQ(outcome.ok, c.ok);
        EXPECT_EQ(ToString(outcome.resultRect), ToString(c.resultRect));
        // The four are the result and three working images. A refused rectangle has to be caught
        // before the first of them is created.
        EXPECT_EQ(host.CallTexts(Op::CreateImage).size(), c.ok ? 4u : 0u);
        if (c.ok) {
            // The source column is M - 10, the left edge of the request, passed without losing
            // digits. Since `wide` takes no number, the result is #1 and the first working image
            // #2.
            EXPECT_EQ(host.CallTexts(Op::CopyImageRegion)[0], "CopyImageRegion(#2 @0,0 <- ? @2147483637,0 10x10)");
        }
        EXPECT_TRUE(host.Violations().empty()) << Joined(host.Violations());
    }
}

// Pins the exact sequence of host calls, so an added, dropped or reordered call fails even when
// the pixels come out right.
TEST(GaussianBlur, HostCallsOfAPlainRequest) {
    TestHost host;
    const QVKImageHandle source = host.AddImage(1, 4, 3);
    ASSERT_TRUE(Blur(host, source, Rect(0, 3, 0, 2)).ok);
    // The 4 x 3 source grows by 3 on each side to 10 x 9. Working images are sized for a full 256
    // x 256 tile: the input has 6 more each way (262), then the width loses them, then the height.
    // The source goes into #3, the finished tile leaves #5 for the result #2, and the three are
    // released in reverse order. The result is not released, as it goes to the caller.
    EXPECT_EQ(host.CallTexts(),
              (Texts{"GetImageInfo(#1)", "GetImageMask(#1)", "CreateImage(model=1, 10x9, kept)", "BeginProgress()",
                     "CreateImage(model=1, 262x262, temporary)", "CreateImage(model=1, 256x262, temporary)",
                     "CreateImage(model=1, 256x256, temporary)", "CopyImageRegion(#3 @0,0 <- #1 @0,0 4x3)",
                     "CopyImageRegion(#2 @0,0 <- #5 @0,0 10x9)", "ReleaseImage(#5)", "ReleaseImage(#4)",
                     "ReleaseImage(#3)"}));
}

TEST(GaussianBlur, HostCallsOfAMaskedRequest) {
    TestHost host;
    const QVKImageHandle source = host.AddImage(1, 4, 3);
    const QVKImageHandle mask = host.AddImage(2, 6, 5);
    // The mask starts at -1,-1 of the source, so source pixel 0,0 is mask pixel 1,1; the copy from
    // #2 below starts there. The last argument hands the mask to the engine, which has to release
    // it.
    host.SetMask(source, mask, Rect(-1, 4, -1, 3), true);
    // Makes the attach call tell the engine to release the result mask itself, which is why #4 is
    // released below.
    host.attachSetsReleaseMask = true;
    ASSERT_TRUE(Blur(host, source, Rect(0, 3, 0, 2)).ok);
    // The results are #3 and #4, the colour tiles #5 to #7 and the mask tiles #8 to #10. The
    // working images go before the attach call, the result mask only after it, since attaching
    // still needs the handle, and the source's mask goes last. The attached bounds are in the
    // result's own coordinates, so 10 x 9 gives {0,9,0,8}.
    EXPECT_EQ(host.CallTexts(), (Texts{"GetImageInfo(#1)",
                                       "GetImageMask(#1)",
                                       "CreateImage(model=1, 10x9, kept)",
                                       "GetImageInfo(#2)",
                                       "CreateImage(model=2, 10x9, kept)",
                                       "BeginProgress()",
                                       "CreateImage(model=1, 262x262, temporary)",
                                       "CreateImage(model=1, 256x262, temporary)",
                                       "CreateImage(model=1, 256x256, temporary)",
                                       "CreateImage(model=2, 262x262, temporary)",
                                       "CreateImage(model=2, 256x262, temporary)",
                                       "CreateImage(model=2, 256x256, temporary)",
                                       "CopyImageRegion(#5 @0,0 <- #1 @0,0 4x3)",
                                       "CopyImageRegion(#8 @0,0 <- #2 @1,1 4x3)",
                                       "CopyImageRegion(#3 @0,0 <- #7 @0,0 10x9)",
                                       "CopyImageRegion(#4 @0,0 <- #10 @0,0 10x9)",
                                       "ReleaseImage(#10)",
                                       "ReleaseImage(#9)",
                                       "ReleaseImage(#8)",
                                       "ReleaseImage(#7)",
                                       "ReleaseImage(#6)",
                                       "ReleaseImage(#5)",
                                       "AttachImageMask(#3, #4, {0,9,0,8})",
                                       "ReleaseImage(#4)",
                                       "ReleaseImage(#2)"}));
}

// The two ways a host can say there is no mask have to lead to the same path: one image described,
// four created instead of the eight of a masked request, and nothing attached.
TEST(GaussianBlur, NoMaskMeansThePlainBlur) {
    for (int variant = 0; variant < 2; ++variant) {
        SCOPED_TRACE(variant == 0 ? "GetImageMask answers 1" : "GetImageMask answers 0 with no mask");
        TestHost host;
        const QVKImageHandle source = host.AddImage(1, 8, 8);
        if (variant == 0) host.getMaskAnswer = 1;
        ASSERT_TRUE(Blur(host, source, Rect(0, 7, 0, 7)).ok);
        EXPECT_EQ(host.CallTexts(Op::GetImageInfo).size(), 1u);
        EXPECT_EQ(host.CallTexts(Op::CreateImage).size(), 4u);
        EXPECT_TRUE(host.CallTexts(Op::AttachImageMask).empty());
    }
}

TEST(GaussianBlur, MaskBoundsNarrowTheWork) {
    // The mask covers only columns 6..13 and rows 3..20 of a 20 x 12 source: only the overlap is read, and
    // the result reaches 3 pixels past it.
    TestHost host;
    const QVKImageHandle source = host.AddImage(5, 20, 12);
    host.FillRandom(source, 21);
    const QVKImageHandle mask = host.AddImage(2, 8, 18);
    host.FillRandom(mask, 22);
    // The mask image has exactly the size of these bounds: 13 - 6 + 1 = 8 columns and 20 - 3 + 1 =
    // 18 rows. It extends below the source, whose last row is 11.
    const QVKRect bounds = Rect(6, 13, 3, 20);
    host.SetMask(source, mask, bounds, false);
    // The request is clipped to 0..19 by 0..11, then cut by the mask bounds to 6..13 by 3..11, and
    // grown by 3 to 3..16 by 0..14.
    const BlurOutcome outcome = Blur(host, source, Rect(-5, 30, -5, 30));
    ASSERT_TRUE(outcome.ok);
    EXPECT_EQ(ToString(outcome.resultRect), ToString(Rect(3, 16, 0, 14)));
    // Two rectangles are needed: the full bounds locate the mask's pixels, while the narrowed one
    // says which source pixels take part.
    qvktest::ExpectModelMaskedResult(host, source, mask, bounds, outcome.result, Rect(6, 13, 3, 11), outcome.resultRect,
                                     {});
    EXPECT_FALSE(host.IsReleased(mask));
}

// The two flags concern different images and must not be mixed up: ownsMask decides the fate of
// the source's mask, releaseMask that of the mask made for the result. All four pairings run.
TEST(GaussianBlur, OwnershipOfMasks) {
    for (bool ownsMask : {false, true}) {
        for (bool releaseMask : {false, true}) {
            SCOPED_TRACE(testing::Message() << "ownsMask " << ownsMask << " releaseMask " << releaseMask);
            TestHost host;
            const QVKImageHandle source = host.AddImage(1, 6, 6);
            const QVKImageHandle mask = host.AddImage(2, 6, 6);
            host.SetMask(source, mask, Rect(0, 5, 0, 5), ownsMask);
            host.attachSetsReleaseMask = releaseMask;
            const BlurOutcome outcome = Blur(host, source, Rect(0, 5, 0, 5));
            ASSERT_TRUE(outcome.ok);
            const QVKImageHandle resultMask = host.AttachedMask(outcome.result);
            ASSERT_NE(resultMask, nullptr);
            EXPECT_EQ(host.IsReleased(mask), ownsMask);
            EXPECT_EQ(host.IsReleased(resultMask), releaseMask);
            EXPECT_FALSE(host.IsReleased(outcome.result));
            // Plays the caller giving up the result. Until then the result is itself a live
            // created image and the count below could not be 0.
            host.ReleaseByHost(outcome.result);
            EXPECT_EQ(host.LiveCreatedImages(), 0) << "nothing left but what the host took over";
            EXPECT_TRUE(host.Violations().empty()) << Joined(host.Violations());
        }
    }
}

// A masked request on a 12 x 9 RGB source (#1) with an owned mask (#2) covering it; the result is #3.
struct Scene {
    // Declared before source and mask because their initialisers call it; members are initialised
    // in this order, which also makes them #1 and #2.
    TestHost host;
    QVKImageHandle source = host.AddImage(3, 12, 9);
    QVKImageHandle mask = host.AddImage(2, 12, 9);
    QVKRect rect = Rect(0, 11, 0, 8);
    QVKRect limit = kNoLimit;

    Scene() {
        host.FillRandom(source, 5);
        host.Fill(mask, 200);
        host.SetMask(source, mask, Rect(0, 11, 0, 8), true);
        // Progress has to be switched on for the cancelling case to have a report at which it can
        // cancel.
        host.EnableProgress(3);
    }
    // Reads the members when called, so a test may swap the source, mask or limit between building
    // the scene and running it.
    BlurOutcome Run() { return Blur(host, source, rect, limit); }
};

// A failed request: no result, nothing created left alive, nothing released twice or not owned, and the
// owned mask released exactly once when the host handed it over.
void ExpectCleanFailure(const Scene& s, const BlurOutcome& outcome, bool maskHandedOver) {
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.result, nullptr);
    EXPECT_EQ(s.host.LiveCreatedImages(), 0);
    EXPECT_TRUE(s.host.Violations().empty()) << Joined(s.host.Violations());
    // Looks for the mask by its present handle, since some cases replace it. An exact count
    // catches a leak as well as a second release.
    EXPECT_EQ(Count(s.host.CallTexts(Op::ReleaseImage), "ReleaseImage(" + Name(s.mask) + ")"), maskHandedOver ? 1 : 0)
        << Joined(s.host.CallTexts());
}

// Each case breaks one step of the masked request and then applies the same cleanup check, so what
// differs is only who owns the mask by then and, where given, the last calls.
TEST(GaussianBlur, FailuresReleaseEverything) {
    struct Case {
        const char* name;
        // Changes a fresh scene just before it runs. The scene is passed by reference because some
        // of these install callbacks that refer to it.
        std::function<void(Scene&)> setup;
        // False where the engine never came to own the mask: the query failed, or the handle could
        // not be described.
        bool maskHandedOver;
        Texts lastCalls;  // the end of the call log, where the order of releases matters
    };
    // Makes only the nth CreateImage, counted from 0, come back without a handle. The hook runs
    // before the host acts on the call and sets the flag anew for each creation, so it is off
    // again for the next one. The counter lives in the closure, hence mutable.
    const auto handlelessAt = [](Scene& s, int32_t nthCreate) {
        s.host.onCall = [&s, nthCreate, seen = 0](const qvktest::HostCall& call) mutable {
            if (call.op == Op::CreateImage) s.host.createWithoutHandle = seen++ == nthCreate;
        };
    };
    // Creations count from 0: the result, the result mask, colour tiles 2 to 4, mask tiles 5 to 7,
    // so failing number 5 strikes the first mask tile. For GetImageInfo, 0 is the source and 1 the
    // mask. Sizes follow from the 12 x 9 request grown by 3 on each side: 18 x 15, with attached
    // bounds {0,17,0,14}. An empty call list leaves the order of releases unchecked.
    const Case cases[] = {
        {"GetImageMask answers an error", [](Scene& s) { s.host.getMaskAnswer = 9; }, false, {}},
        {"empty mask bounds",
         [](Scene& s) { s.host.SetMask(s.source, s.mask, Rect(4, 3, 0, 8), true); },
         true,
         {"GetImageMask(#1)", "ReleaseImage(#2)"}},
        {"mask bounds miss the rect",
         [](Scene& s) { s.host.SetMask(s.source, s.mask, Rect(20, 31, 0, 8), true); },
         true,
         {"GetImageMask(#1)", "ReleaseImage(#2)"}},
        {"limit misses the reach",
         [](Scene& s) { s.limit = Rect(50, 60, 0, 3); },
         true,
         {"GetImageMask(#1)", "ReleaseImage(#2)"}},
        {"result cannot be created",
         [](Scene& s) { s.host.FailOp(Op::CreateImage, 0, Fault::Code(2)); },
         true,
         {"CreateImage(model=3, 18x15, kept)", "ReleaseImage(#2)"}},
        {"result without a handle, nothing to attach the mask to",
         [&](Scene& s) { handlelessAt(s, 0); },
         true,
         {"AttachImageMask(null, #4, {0,17,0,14})", "ReleaseImage(#4)", "ReleaseImage(#2)"}},
        // A handle the host could not describe is not released.
        {"mask cannot be wrapped",
         [](Scene& s) { s.host.FailOp(Op::GetImageInfo, 1, Fault::Code(4)); },
         false,
         {"GetImageInfo(#2)", "ReleaseImage(#3)"}},
        {"mask of another colour model",
         [](Scene& s) {
             // Describing this mask works, so the engine already owns it when its colour model
             // turns out wrong, and has to release it. Storing it in s.mask lets the cleanup check
             // count the right handle.
             s.mask = s.host.AddImage(1, 12, 9);  // #3; the result is #4
             s.host.SetMask(s.source, s.mask, Rect(0, 11, 0, 8), true);
         },
         true,
         {"GetImageInfo(#3)", "ReleaseImage(#3)", "ReleaseImage(#4)"}},
        {"result mask cannot be created",
         [](Scene& s) { s.host.FailOp(Op::CreateImage, 1, Fault::NoPixels()); },
         true,
         {"CreateImage(model=2, 18x15, kept)", "ReleaseImage(#2)", "ReleaseImage(#3)"}},
        {"result mask created without a handle",
         [&](Scene& s) { handlelessAt(s, 1); },
         true,
         {"CreateImage(model=2, 18x15, kept)", "ReleaseImage(#2)", "ReleaseImage(#3)"}},
        {"a working image cannot be created",
         [](Scene& s) { s.host.FailOp(Op::CreateImage, 5, Fault::Code(3)); },
         true,
         {}},
        {"AttachImageMask answers 1",
         [](Scene& s) { s.host.FailOp(Op::AttachImageMask, 0, Fault::Code(1)); },
         true,
         {"AttachImageMask(#3, #4, {0,17,0,14})", "ReleaseImage(#4)", "ReleaseImage(#2)", "ReleaseImage(#3)"}},
        {"progress cancelled", [](Scene& s) { s.host.cancelAtReport = 0; }, true, {}},
        {"tile size 0", [](Scene& s) { s.host.tileWidth = 0; }, true, {}},
        {"working images without pixels", [](Scene& s) { s.host.createdLayout.exposePixels = false; }, true, {}},
        {"engine copy of a source without pixels",
         [](Scene& s) {
             // With host copying off, the engine must read the source itself, and this layout
             // exposes no pixels to read. The scene's own mask is then set on the new source,
             // because the first one is no longer used.
             s.host.provideCopy = false;
             s.source = s.host.AddImage(3, 12, 9, Layout{0, false, false});
             s.host.SetMask(s.source, s.mask, Rect(0, 11, 0, 8), true);
         },
         true,
         {}},
        {"one-bit source",
         [](Scene& s) {
             // The source is replaced, so the mask has to be set again; without that the new image
             // would have none and the masked path would not be tested.
             s.source = s.host.AddImage(0, 12, 9);
             s.host.SetMask(s.source, s.mask, Rect(0, 11, 0, 8), true);
         },
         true,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s;
        // Has to come before Run, which reads the scene's members and uses up the faults set on
        // its host.
        c.setup(s);
        const BlurOutcome outcome = s.Run();
        ExpectCleanFailure(s, outcome, c.maskHandedOver);
        const Texts calls = s.host.CallTexts();
        // Stops the test if the log is shorter than the expected tail; otherwise end() minus that
        // length would point before the beginning.
        ASSERT_GE(calls.size(), c.lastCalls.size());
        EXPECT_EQ(Texts(calls.end() - static_cast<std::ptrdiff_t>(c.lastCalls.size()), calls.end()), c.lastCalls);
    }
}

// Mask bounds wider or higher than 2^31 - 1 pixels describe no image; taken as given, the tile positions in
// the mask (tile position minus the bounds' left or top) overflowed 32 bits. They are refused like empty
// bounds, before anything is created.
TEST(GaussianBlur, MaskBoundsWiderThanAnyImageAreRefused) {
    constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    // Each rectangle is too long on one axis only, and both ends of the number range are tried.
    // For -5..2147483647 the width is 2147483653 and for -2147483648..20 it is 2147483669, neither
    // of which fits in 32 bits.
    for (const QVKRect bounds :
         {Rect(kMin, 20, 0, 8), Rect(0, 11, kMin, 8), Rect(-5, kMax, 0, 8), Rect(0, 11, -1, kMax)}) {
        SCOPED_TRACE(ToString(bounds));
        Scene s;
        s.host.SetMask(s.source, s.mask, bounds, true);
        const BlurOutcome outcome = s.Run();
        ExpectCleanFailure(s, outcome, true);
        // The engine owns this mask, so even this early refusal has to release it; no creation
        // comes in between.
        EXPECT_EQ(s.host.CallTexts(), (Texts{"GetImageInfo(#1)", "GetImageMask(#1)", "ReleaseImage(#2)"}));
    }
}

// Records the calls of a successful run, then repeats the same scene once for each call and kind
// of fault. This relies on the scene being deterministic: call number n has to be the same call in
// each run.
TEST(GaussianBlur, AFaultAtAnyHostCallReleasesEverything) {
    for (bool masked : {false, true}) {
        Scene reference;
        // A null mask turns the same scene into a plain request.
        if (!masked) reference.host.SetMask(reference.source, nullptr, kNoLimit, false);
        ASSERT_TRUE(reference.Run().ok);
        const std::vector<qvktest::HostCall> calls = reference.host.Calls();
        // The position of the mask query divides the log: before it the engine can't own the mask.
        // The search needs no end check because a successful run makes this call, masked or not.
        size_t maskQuery = 0;
        while (calls[maskQuery].op != Op::GetImageMask)
            ++maskQuery;
        // One fault is an error code and the other an exception thrown from the host call; both
        // have to end in the same cleanup.
        qvktest::ForEachFaultPosition(calls, {Fault::Code(7), Fault::Throws()}, [&](size_t index, const Fault& fault) {
            SCOPED_TRACE(testing::Message() << (masked ? "masked" : "plain") << ", " << fault.Describe() << " at call "
                                            << index << ": " << calls[index].text);
            Scene s;
            if (!masked) s.host.SetMask(s.source, nullptr, kNoLimit, false);
            s.host.FailAt(index, fault);
            const BlurOutcome outcome = s.Run();
            if (qvktest::FilterGoesOnAfter(calls[index], fault)) {
                EXPECT_TRUE(outcome.ok) << "a fault the engine does without (ReleaseImage's answer is ignored)";
                // Leaves only the callback for this position; the sweep goes on with the next.
                return;
            }
            // The mask is the engine's once it is wrapped; a failing wrap leaves it with the host.
            const bool maskWrap = calls[index].op == Op::GetImageInfo && index > maskQuery;
            // The position has to be strictly after the query: when GetImageMask itself fails, it
            // has handed nothing over.
            ExpectCleanFailure(s, outcome, masked && index > maskQuery && !maskWrap);
        });
    }
}

// A result the host creates without a handle is its own memory: the blur is written there, the host gets a
// null handle and true, and the image is never offered to CopyImageRegion or ReleaseImage.
TEST(GaussianBlur, ResultWithoutHandleReceivesTheBlur) {
    // The second variant takes the handles from the working images as well, so the engine has to
    // copy both into and out of tiles itself.
    for (bool allHandleless : {false, true}) {
        SCOPED_TRACE(allHandleless ? "tiles without handles too" : "the result alone without a handle");
        // Two hosts with the same picture: the reference creates its images normally, and its
        // result shows which pixels the handleless one has to hold.
        TestHost reference, host;
        const QVKImageHandle source = reference.AddImage(6, 9, 8);
        // The same handle value is passed to both hosts below, so it has to name the same image in
        // each.
        ASSERT_EQ(host.AddImage(6, 9, 8), source) << "both hosts number their images alike";
        reference.FillRandom(source, 8);
        host.FillRandom(source, 8);
        host.onCall = [&host, allHandleless, seen = 0](const qvktest::HostCall& call) mutable {
            // The first creation is the result. The flag is worked out for each creation, so in
            // the first variant the tiles get handles again.
            if (call.op == Op::CreateImage) host.createWithoutHandle = seen++ == 0 || allHandleless;
        };
        const BlurOutcome expected = Blur(reference, source, Rect(0, 8, 0, 7));
        const BlurOutcome outcome = Blur(host, source, Rect(0, 8, 0, 7));
        ASSERT_TRUE(expected.ok);
        ASSERT_TRUE(outcome.ok);
        // Null together with true is a success here, so a null handle alone does not tell a caller
        // that the blur failed.
        EXPECT_EQ(outcome.result, nullptr);
        EXPECT_EQ(ToString(outcome.resultRect), ToString(expected.resultRect));
        EXPECT_EQ(host.KeptHandlelessPixels(), reference.Pixels(expected.result));
        // A null handle passed to the host would show in the log as the word null, as it does in
        // the failing attach call of the masked case.
        for (const std::string& call : host.CallTexts())
            EXPECT_EQ(call.find("null"), std::string::npos) << call;
        EXPECT_EQ(host.LiveCreatedImages(), 0);
        EXPECT_TRUE(host.Violations().empty()) << Joined(host.Violations());
    }
}

TEST(GaussianBlur, WorkingImagesWithoutHandlesAreUsed) {
    // Only the result images need handles; tiles made without one are copied by the engine itself.
    TestHost host;
    const QVKImageHandle source = host.AddImage(6, 9, 8);
    host.FillRandom(source, 8);
    host.onCall = [&host, seen = 0](const qvktest::HostCall& call) mutable {
        // The counter is 0 only for the result, which keeps its handle; the three working images
        // after it have none.
        if (call.op == Op::CreateImage) host.createWithoutHandle = seen++ > 0;
    };
    const BlurOutcome outcome = Blur(host, source, Rect(0, 8, 0, 7));
    ASSERT_TRUE(outcome.ok);
    EXPECT_EQ(host.HandlelessImages(), 3);
    qvktest::ExpectModelResult(host, source, outcome.result, Rect(0, 8, 0, 7), outcome.resultRect, {});
}

// Null services go to whatever default is in force when the call is made: the same request fails
// with the built-in one and succeeds once a host is installed.
TEST(GaussianBlur, DefaultServices) {
    QVKImageHandle result = nullptr;
    QVKRect resultRect = kNoLimit;
    TestHost host;
    const QVKImageHandle source = host.AddImage(1, 5, 5);
    EXPECT_FALSE(QVKGaussianBlur(nullptr, source, Rect(0, 4, 0, 4), result, resultRect, 1.0f, 0, false))
        << "the built-in services provide no image information";
    QVKInitializeDefaultClientServices(&host);
    const bool ok = QVKGaussianBlur(nullptr, source, Rect(0, 4, 0, 4), result, resultRect, 1.0f, 0, false);
    // Put back before the checks, so the default does not outlive the local host.
    QVKInitializeDefaultClientServices(nullptr);
    EXPECT_TRUE(ok);
    EXPECT_NE(result, nullptr);
}

// Whatever bytes the host's new images start with, every result byte is the blur's own: the passes store
// every sample they own, and the masked passes clear what their rule leaves alone.
TEST(GaussianBlur, ResultsDoNotDependOnWhatNewImagesHeld) {
    // Runs the same request twice with different starting bytes in new images. A byte the blur
    // leaves unwritten holds 0x00 in one run and 0xA5 in the other, so the buffers differ.
    for (bool masked : {false, true})
        for (int32_t model : {3, 7}) {
            SCOPED_TRACE(testing::Message() << "model " << model << (masked ? " masked" : ""));
            std::vector<uint8_t> pixels[2], maskPixels[2];
            for (int fill = 0; fill < 2; ++fill) {
                TestHost host;
                host.createdFill = fill == 0 ? 0x00 : 0xA5;
                // Tiles of 7 x 5 split this 19 x 13 picture into several, so working images are
                // used again with an earlier tile's data in them.
                host.tileWidth = 7;
                host.tileHeight = 5;
                const QVKImageHandle source = host.AddImage(model, 19, 13);
                host.FillRandom(source, 11);
                const QVKImageHandle mask = host.AddImage(2, 19, 13);
                host.FillRandom(mask, 12);
                // Rows 2 to 10 are cleared, so the nearest rows that can still be opaque are 1 and
                // 11, both 5 away from the middle row 6.
                for (int32_t y = 2; y <= 10; ++y)  // a band no opaque pixel reaches: its colour stays 0
                    for (int32_t x = 0; x < 19; ++x)
                        host.SetSample(mask, x, y, 0, 0);
                // Left to the host, which keeps ownership of the mask in both runs.
                if (masked) host.SetMask(source, mask, Rect(0, 18, 0, 12), false);
                const BlurOutcome outcome = Blur(host, source, Rect(0, 18, 0, 12), kNoLimit, BlurParameters{1.5f});
                ASSERT_TRUE(outcome.ok);
                pixels[fill] = host.Pixels(outcome.result);
                if (masked) maskPixels[fill] = host.Pixels(host.AttachedMask(outcome.result));
            }
            EXPECT_EQ(pixels[0], pixels[1]);
            // Without a mask both buffers stay empty and compare equal; the check has meaning in
            // the masked runs.
            EXPECT_EQ(maskPixels[0], maskPixels[1]);
        }
}

// What the host controls must not change a pixel: its row layouts, whether it copies regions itself, and
// its tile size. Every case is checked against the model, so they all agree with one another.
TEST(GaussianBlur, LayoutsAndCopyModesMatchTheModel) {
    // The loops multiply to 6 x 4 x 3 x 2 x 2 = 288 requests, so the images are kept small.
    const int32_t models[] = {1, 3, 5, 6, 7, 8};
    // A layout gives the padding bytes per row, whether rows are stored bottom-up, and whether the
    // pixels are exposed, which has to be true for the engine to copy for itself.
    const Layout sourceLayouts[] = {{}, {5, false, true}, {0, true, true}, {3, true, true}};
    const Layout createdLayouts[] = {{}, {7, false, true}, {2, true, true}};
    uint32_t seed = 0;
    for (int32_t model : models)
        for (const Layout& sourceLayout : sourceLayouts)
            for (const Layout& createdLayout : createdLayouts)
                for (bool provideCopy : {true, false})
                    for (bool masked : {false, true}) {
                        // Each case gets its own picture, and the number in the trace is enough to
                        // build it again.
                        ++seed;
                        SCOPED_TRACE(testing::Message()
                                     << "seed " << seed << " model " << model << " source padding "
                                     << sourceLayout.padding << (sourceLayout.bottomUp ? " bottom-up" : "")
                                     << " created padding " << createdLayout.padding
                                     << (createdLayout.bottomUp ? " bottom-up" : "")
                                     << (provideCopy ? " host copy" : " engine copy") << (masked ? " masked" : ""));
                        TestHost host;
                        host.provideCopy = provideCopy;
                        host.createdLayout = createdLayout;
                        // The work is up to 15 x 10 pixels, so tiles of 8 x 5 make each case cross
                        // tile borders on both axes.
                        host.tileWidth = 8;
                        host.tileHeight = 5;
                        const QVKImageHandle source = host.AddImage(model, 17, 11, sourceLayout);
                        host.FillRandom(source, seed);
                        // As large as the 17 x 11 mask but shifted by 2,-1 against the source, so
                        // mixing up mask and source coordinates shows in the pixels.
                        const QVKRect bounds = Rect(2, 18, -1, 9);
                        const QVKImageHandle mask = host.AddImage(2, 17, 11, sourceLayout);
                        host.FillRandom(mask, seed + 1000);
                        if (masked) host.SetMask(source, mask, bounds, false);
                        const BlurParameters p{1.3f, 0, seed % 2 == 0};
                        const BlurOutcome outcome = Blur(host, source, Rect(-2, 14, 1, 12), kNoLimit, p);
                        ASSERT_TRUE(outcome.ok);
                        // The request -2..14 by 1..12 clipped to the source. A mask narrows it
                        // further, to 2..14 by 1..9.
                        QVKRect work = Rect(0, 14, 1, 10);
                        if (masked) {
                            work = qvktest::Intersect(work, bounds);
                            qvktest::ExpectModelMaskedResult(host, source, mask, bounds, outcome.result, work,
                                                             outcome.resultRect, p);
                        } else {
                            qvktest::ExpectModelResult(host, source, outcome.result, work, outcome.resultRect, p);
                        }
                        // No byte of row padding is touched in the result or any working image.
                        for (uintptr_t id = 1; id <= 16; ++id) {
                            const QVKImageHandle image = reinterpret_cast<QVKImageHandle>(id);
                            if (host.Exists(image)) {
                                // Numbers are given out in order and a masked case uses ten: two
                                // added, two results and six working images. Sixteen leaves room,
                                // and Exists skips the rest. Working images are released by now,
                                // so the host has to keep their bytes for this check.
                                EXPECT_TRUE(host.PaddingIntact(image)) << Name(image);
                            }
                        }
                        EXPECT_TRUE(host.Violations().empty());
                    }
}

// Tile borders must not show in the result: whatever the tile size, each pixel has to match a
// model that knows nothing of tiles.
TEST(GaussianBlur, TileSizesMatchTheModel) {
    struct TileSize {
        int32_t width, height;
    };
    // The second entry has an even size, so its reach is 1 to the left and above but 2 to the
    // right and below; mixing up the sides would shift the tiles. The third runs without edge
    // renormalisation.
    const BlurParameters parameters[] = {{1.0f, 0, false}, {2.2f, 4, false}, {0.8f, 0, true}};
    uint32_t seed = 100;
    // One pixel per tile is the extreme case; 7 x 3 leaves partial tiles at the edges; 256 x 256
    // holds the whole result in one; 1000 x 3 is wider than the result but takes several rows of
    // tiles.
    for (TileSize tile : {TileSize{1, 1}, TileSize{7, 3}, TileSize{256, 256}, TileSize{1000, 3}})
        for (const BlurParameters& p : parameters)
            for (bool masked : {false, true}) {
                ++seed;
                SCOPED_TRACE(testing::Message()
                             << "seed " << seed << " tiles " << tile.width << "x" << tile.height << " sigma " << p.sigma
                             << " size " << p.kernelSize << (masked ? " masked" : ""));
                TestHost host;
                host.tileWidth = tile.width;
                host.tileHeight = tile.height;
                const QVKImageHandle source = host.AddImage(7, 23, 19);
                host.FillRandom(source, seed);
                const QVKImageHandle mask = host.AddImage(2, 23, 19);
                host.FillRandom(mask, seed + 1);
                const QVKRect bounds = Rect(0, 22, 0, 18);
                // Handed to the engine, so the mask is already released when the model reads it
                // below; the test host has to keep the pixels of released images readable.
                if (masked) host.SetMask(source, mask, bounds, true);
                const BlurOutcome outcome = Blur(host, source, Rect(2, 20, 1, 17), kNoLimit, p);
                ASSERT_TRUE(outcome.ok);
                if (masked) {
                    qvktest::ExpectModelMaskedResult(host, source, mask, bounds, outcome.result, Rect(2, 20, 1, 17),
                                                     outcome.resultRect, p);
                } else {
                    qvktest::ExpectModelResult(host, source, outcome.result, Rect(2, 20, 1, 17), outcome.resultRect, p);
                }
            }
}

}  // namespace
