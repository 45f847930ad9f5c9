// Colour models, wrapping and creating host images, and what each state releases.
#include <gtest/gtest.h>

#include "RaisedCode.h"
#include "TestHost.h"
#include "host/QVKImage.h"

namespace {

using qvktest::Fault;
using qvktest::Op;
using qvktest::RaisedCode;
using qvktest::TestHost;

// Models 1 and 2 share all four numbers, as do 3 and 4, so only modelIndex tells them apart. Model
// 0 packs one bit per pixel but still reports 1 byte per pixel, so code that steps by
// bytesPerPixel has to rule it out through bitsPerPixel first.
TEST(ColourModel, TableOfNineModels) {
    struct Row {
        int32_t channels, bitsPerChannel, bitsPerPixel, bytesPerPixel;
    };
    const Row table[9] = {{1, 1, 1, 1},  {1, 8, 8, 1},   {1, 8, 8, 1},   {3, 8, 24, 3}, {3, 8, 24, 3},
                          {4, 8, 32, 4}, {1, 16, 16, 2}, {3, 16, 48, 6}, {4, 16, 64, 8}};
    for (int32_t index = 0; index < 9; ++index) {
        QVKColourModelInfoType model(nullptr);
        model.SetModelIndex(index);
        EXPECT_EQ(model.modelIndex, index);
        EXPECT_EQ(model.channels, table[index].channels) << index;
        EXPECT_EQ(model.bitsPerChannel, table[index].bitsPerChannel) << index;
        EXPECT_EQ(model.bitsPerPixel, table[index].bitsPerPixel) << index;
        EXPECT_EQ(model.bytesPerPixel, table[index].bytesPerPixel) << index;
    }
}

// An unset model holds index 9, one past the last valid index 8, with 0 bytes per pixel. A refused
// index raises 2 and leaves that unset state as it was.
TEST(ColourModel, UnsetUntilSetAndIndicesOutsideTheTableRefused) {
    QVKColourModelInfoType model(nullptr);
    EXPECT_EQ(model.modelIndex, 9);
    EXPECT_EQ(model.bytesPerPixel, 0);
    for (int32_t bad : {-1, 9, 1000, INT32_MIN}) {
        EXPECT_EQ(RaisedCode([&] { model.SetModelIndex(bad); }), 2) << bad;
        EXPECT_EQ(model.modelIndex, 9);
    }
}

TEST(WrapImage, TakesTheHostsDescription) {
    TestHost host;
    const QVKImageHandle handle = host.AddImage(7, 5, 3, qvktest::Layout{4, true});
    QVKImageType image(&host, handle, false);
    EXPECT_EQ(image.handle, handle);
    EXPECT_FALSE(image.ownsHandle);
    EXPECT_EQ(image.width, 5);
    EXPECT_EQ(image.height, 3);
    EXPECT_EQ(image.colourModel.modelIndex, 7);
    // Model 7 takes 6 bytes per pixel, so a row is 5 * 6 = 30 bytes plus 4 of padding. The layout
    // is bottom-up, which makes the 34-byte stride negative.
    EXPECT_EQ(image.rowBytes, -(5 * 6 + 4));
    // Even with a negative stride, data points at the top row. Row(2) is then reached at data -
    // 68, and a wrapper that kept the lowest address instead would read outside the image.
    EXPECT_EQ(image.data, host.Row(handle, 0));
    EXPECT_EQ(image.Row(2), host.Row(handle, 2));
    EXPECT_EQ(host.CallTexts(), std::vector<std::string>{"GetImageInfo(#1)"});
}

// Index 0 is a real model and must not be mistaken for "not set". An image whose host shows no
// pixels still wraps without raising, with data left null, so users of data have to check it.
TEST(WrapImage, ModelZeroAndHiddenPixelsAreValid) {
    TestHost host;
    QVKImageType bits(&host, host.AddImage(0, 8, 1), false);
    EXPECT_EQ(bits.colourModel.bitsPerPixel, 1);
    QVKImageType hidden(&host, host.AddImage(3, 2, 2, qvktest::Layout{0, false, false}), false);
    EXPECT_EQ(hidden.data, nullptr);
}

TEST(WrapImage, FailuresAndTheirCodes) {
    struct Case {
        const char* name;
        Fault fault;
        int32_t width;
        int32_t expected;
    };
    // Host codes reach the caller unchanged, negative ones included, and 1 gets no special meaning
    // here. An answer of 0 that brings no model index ends in 2, the code SetModelIndex raises for
    // an index outside 0 to 8.
    const Case cases[] = {
        {"answer 1 is an error here", Fault::Code(1), 4, 1},
        {"host error passes through", Fault::Code(77), 4, 77},
        {"negative host code", Fault::Code(-3), 4, -3},
        {"answer 0 without a model index", Fault::NullHandle(), 4, 2},
        {"throw", Fault::Throws(), 4, qvk::kHostThrew},
        {"empty host image", Fault{}, 0, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestHost host;
        const QVKImageHandle handle = host.AddImage(1, c.width, 4);
        // The zero-width case needs no injected fault: the host answers normally and the wrap
        // itself refuses the empty image with 6.
        if (c.width != 0) host.FailOp(Op::GetImageInfo, 0, c.fault);
        // Ownership is offered with true, yet it passes only when the constructor succeeds. After
        // a raise the caller still holds the handle and must release it.
        EXPECT_EQ(RaisedCode([&] { QVKImageType image(&host, handle, true); }), c.expected);
        EXPECT_TRUE(host.CallTexts(Op::ReleaseImage).empty()) << "a failed wrap releases nothing";
    }
}

// The null check comes before the first host call, so the log stays empty even though ownership
// was requested.
TEST(WrapImage, NullHandleRefusedWithoutAskingTheHost) {
    TestHost host;
    EXPECT_EQ(RaisedCode([&] { QVKImageType image(&host, nullptr, true); }), 2);
    EXPECT_TRUE(host.Calls().empty());
}

TEST(WrapImage, OwnedHandleReleasedOnceNotOwnedNever) {
    TestHost host;
    const QVKImageHandle mask = host.AddImage(2, 3, 3);
    const QVKImageHandle kept = host.AddImage(2, 3, 3);
    host.SetMask(kept, mask, qvktest::Rect(0, 2, 0, 2), true);  // lets the engine release `mask`
    QVKImageHandle unused;
    QVKRect bounds;
    bool owns;
    // The three results are not checked. The mask is fetched here because that has to happen
    // before the owning wrapper below releases it.
    host.GetImageMask(kept, unused, bounds, owns);
    { QVKImageType owned(&host, mask, true); }
    { QVKImageType notOwned(&host, kept, false); }
    // mask was added first and is #1, kept is #2. Both wrappers have ended by now, so the single
    // entry shows that the ownership flag decides the release.
    EXPECT_EQ(host.CallTexts(Op::ReleaseImage), std::vector<std::string>{"ReleaseImage(#1)"});
    EXPECT_TRUE(host.Violations().empty());
}

TEST(CreateImage, CreatedImageIsOwnedAndReleasedOnce) {
    TestHost host;
    host.createdLayout = qvktest::Layout{3};
    {
        QVKImageType image(&host, 8, 10, 2, true);
        EXPECT_NE(image.handle, nullptr);
        EXPECT_TRUE(image.ownsHandle);
        // Model 8 takes 8 bytes per pixel: 10 * 8 + 3 bytes of padding = 83.
        EXPECT_EQ(image.rowBytes, 83);
        EXPECT_EQ(image.colourModel.bytesPerPixel, 8);
        // The last argument reaches the host as temporary or kept. It does not affect ownership:
        // this image is released at the end of the scope like the temporary one.
        QVKImageType kept(&host, 1, 1, 1, false);
        EXPECT_EQ(host.LiveCreatedImages(), 2);
    }
    // Locals are destroyed in reverse order of declaration, so #2 is released before #1.
    EXPECT_EQ(host.CallTexts(),
              (std::vector<std::string>{"CreateImage(model=8, 10x2, temporary)", "CreateImage(model=1, 1x1, kept)",
                                        "ReleaseImage(#2)", "ReleaseImage(#1)"}));
    EXPECT_EQ(host.LiveCreatedImages(), 0);
}

// The host may supply pixels without a handle. Such an image is usable through data, but there is
// nothing to pass to ReleaseImage, so its destructor must not call it.
TEST(CreateImage, WithoutHandleIsUsableAndNeverReleased) {
    TestHost host;
    host.createWithoutHandle = true;
    {
        QVKImageType image(&host, 3, 4, 4, true);
        EXPECT_EQ(image.handle, nullptr);
        EXPECT_NE(image.data, nullptr);
    }
    EXPECT_TRUE(host.CallTexts(Op::ReleaseImage).empty());
}

TEST(CreateImage, FailuresAndTheirCodes) {
    struct Case {
        const char* name;
        int32_t model, width, height;
        std::optional<Fault> fault;
        int32_t expected;
        bool asksHost;
    };
    // The first four cases are refused with 2 before the host is asked. The others reach the host:
    // a missing handle gives 8 and missing pixels give 5, while the host's own codes pass through,
    // up to INT32_MAX.
    const Case cases[] = {
        {"model before size", 9, 0, 1, {}, 2, false},
        {"negative model", -1, 4, 4, {}, 2, false},
        {"zero width", 1, 0, 4, {}, 2, false},
        {"negative height", 1, 4, -1, {}, 2, false},
        {"answer 0 without handle", 1, 4, 4, Fault::NullHandle(), 8, true},
        {"answer 1 without pixels", 1, 4, 4, Fault::NoPixels(), 5, true},
        {"host error", 1, 4, 4, Fault::Code(4), 4, true},
        {"large host code", 1, 4, 4, Fault::Code(INT32_MAX), INT32_MAX, true},
        {"throw", 1, 4, 4, Fault::Throws(), qvk::kHostThrew, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestHost host;
        if (c.fault) host.FailOp(Op::CreateImage, 0, *c.fault);
        EXPECT_EQ(RaisedCode([&] { QVKImageType image(&host, c.model, c.width, c.height, true); }), c.expected);
        EXPECT_EQ(host.CallTexts(Op::CreateImage).size(), c.asksHost ? 1u : 0u);
        // No image came into being in any of these cases, so a release would name a handle the
        // host did not give out.
        EXPECT_TRUE(host.CallTexts(Op::ReleaseImage).empty());
    }
}

TEST(DestroyImage, NullHandleNeverReleasedWhateverOwnsHandleSays) {
    TestHost host;
    {
        QVKImageType image(&host, 1, 2, 2, true);
        // Clearing the handle alone is enough to stop the release, even with ownsHandle still
        // true.
        image.handle = nullptr;
        image.ownsHandle = true;
    }
    {
        QVKImageType handedOver(&host, 1, 2, 2, false);
        // The reverse case: the handle stays valid and only the flag is cleared, which is how an
        // image is handed over without being released here.
        handedOver.ownsHandle = false;
    }
    EXPECT_TRUE(host.CallTexts(Op::ReleaseImage).empty());
}

TEST(DestroyImage, ReleaseAnswerAndThrowAreIgnored) {
    TestHost host;
    // The faults are counted by release call, not by declaration. The second image is destroyed
    // first and meets the throw, then the first one meets code 9. An exception leaving a
    // destructor would normally end the program, so both have to be swallowed.
    host.FailOp(Op::ReleaseImage, 0, Fault::Throws());
    host.FailOp(Op::ReleaseImage, 1, Fault::Code(9));
    EXPECT_EQ(RaisedCode([&] {
                  QVKImageType first(&host, 1, 2, 2, true);
                  QVKImageType second(&host, 1, 2, 2, true);
              }),
              std::nullopt);
    // Two calls show that the throw during one release does not keep the other image from being
    // released.
    EXPECT_EQ(host.CallTexts(Op::ReleaseImage).size(), 2u);
}

}  // namespace
