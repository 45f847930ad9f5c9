// Services resolution, the built-in default, the host-call guard and the export frame.
#include <gtest/gtest.h>

#include <cstddef>
#include <stdexcept>

#include "RaisedCode.h"
#include "TestHost.h"
#include "host/QVKClientServices.h"
#include "host/QVKImage.h"

namespace {

using qvktest::RaisedCode;
using qvktest::TestHost;

// Restores the built-in default however a test ends.
struct DefaultServicesScope {
    // The default is shared by the whole process; left installed, it would point at a TestHost
    // that dies with its test.
    ~DefaultServicesScope() { QVKInitializeDefaultClientServices(nullptr); }
};

// Pins the binary layout: field i lies right after the vtable pointer plus 4 * i bytes. With
// 8-byte pointers tileWidth (i = 6) is at 32 and the object takes 40 bytes, so a reordered,
// resized or added member fails here.
TEST(ClientServicesLayout, FieldsFollowTheVtablePointerInOrderWithTheirDefaults) {
    CQVKClientServices services;
    const auto* base = reinterpret_cast<const char*>(&services);
    const int32_t* fields[] = {&services.reserved1, &services.reserved2, &services.reserved3, &services.reserved4,
                               &services.reserved5, &services.reserved6, &services.tileWidth, &services.tileHeight};
    const int32_t defaults[] = {256, 256, 16, 16, 1024, 1024, 256, 256};
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(reinterpret_cast<const char*>(fields[i]) - base, static_cast<ptrdiff_t>(sizeof(void*) + 4 * i));
        EXPECT_EQ(*fields[i], defaults[i]) << "field " << i;
    }
    EXPECT_EQ(sizeof(CQVKClientServices), sizeof(void*) + 8 * sizeof(int32_t));
}

// The address of the services object serves as a non-null image handle, so the answer 1 comes from
// the built-in service and not from a missing argument.
TEST(ClientServicesBuiltIn, ProvidesNothing) {
    CQVKClientServices services;
    QVKImageHandle handle = nullptr;
    int32_t model = 0, width = 0, height = 0, rowBytes = 0;
    uint8_t* data = nullptr;
    QVKRect bounds{0, -1, 0, -1};
    bool flag = true;
    EXPECT_EQ(services.GetImageInfo(&services, model, width, height, data, rowBytes), 1);
    EXPECT_EQ(services.CreateImage(handle, 1, 1, 1, true, data, rowBytes), 1);
    EXPECT_EQ(services.ReleaseImage(&services), 1);
    EXPECT_EQ(services.GetImageMask(&services, handle, bounds, flag), 1);
    EXPECT_EQ(services.AttachImageMask(&services, &services, bounds, flag), 1);
    EXPECT_EQ(services.CopyImageRegion(&services, 0, 0, &services, 0, 0, 1, 1), 1);
    EXPECT_EQ(services.Reserved7(), 1);
    EXPECT_EQ(services.Reserved8(), 1);
    EXPECT_EQ(services.Reserved9(), 1);
    // Set again because the calls above took it by reference; BeginProgress has to be seen
    // clearing it.
    flag = true;
    EXPECT_EQ(services.BeginProgress(flag, width), 1);
    EXPECT_FALSE(flag);
    EXPECT_EQ(services.UpdateProgress(0), 1);

    CQVKClientServices other;
    other.tileWidth = 7;
    other.tileHeight = 9;
    // The tile size is copied from the argument into the receiver, which is also what the call
    // returns.
    EXPECT_EQ(&services.CopyTileSize(other), &services);
    EXPECT_EQ(services.tileWidth, 7);
    EXPECT_EQ(services.tileHeight, 9);
}

// Walks the order of choice with one object per step: an explicit pointer wins, null takes the
// installed default, and with none installed null takes the built-in one.
TEST(ServicesResolution, GivenPointerThenInstalledDefaultThenBuiltIn) {
    DefaultServicesScope restore;
    TestHost given, installed;

    QVKClientServicesAssert withGiven(&given);
    EXPECT_EQ(withGiven.services, &given);

    QVKClientServicesAssert builtIn(nullptr);
    ASSERT_NE(builtIn.services, nullptr);
    EXPECT_NE(builtIn.services, &given);

    // Saved before the default changes, so the later comparison shows that installing one does not
    // reach into existing objects.
    CQVKClientServices* const builtInServices = builtIn.services;
    QVKInitializeDefaultClientServices(&installed);
    QVKClientServicesAssert withDefault(nullptr);
    EXPECT_EQ(withDefault.services, &installed);
    EXPECT_EQ(builtIn.services, builtInServices) << "objects already built keep what they resolved";

    QVKInitializeDefaultClientServices(nullptr);
    QVKClientServicesAssert restored(nullptr);
    EXPECT_EQ(restored.services, builtIn.services) << "null restores the built-in default";
}

// The image hands the null it was given on to its colour model; if either resolved it differently,
// the two would talk to different hosts.
TEST(ServicesResolution, ImageAndItsColourModelResolveFromTheSameArgument) {
    DefaultServicesScope restore;
    TestHost installed;
    const QVKImageHandle source = installed.AddImage(1, 2, 2);
    QVKInitializeDefaultClientServices(&installed);
    QVKImageType image(nullptr, source, false);
    EXPECT_EQ(image.services, &installed);
    EXPECT_EQ(image.colourModel.services, &installed);
}

// The address of dummy only makes the handle non-null. The built-in GetImageInfo answers 1, and
// the exception carries 1 as well.
TEST(ServicesResolution, BuiltInDefaultMakesWrappingFailWithCodeOne) {
    DefaultServicesScope restore;
    QVKInitializeDefaultClientServices(nullptr);
    int dummy = 0;
    EXPECT_EQ(RaisedCode([&] { QVKImageType image(nullptr, &dummy, false); }), 1);
}

// 1 has a meaning of its own: GetImageMask answering 1 stands for an image without a mask. A throw
// reported as 1 would be taken for that and the blur would go on. Both a standard exception and a
// plain int are tried, and a normal answer passes through unchanged.
TEST(HostCallGuard, AThrowBecomesAnErrorAnswerThatIsNeitherZeroNorOne) {
    const int32_t answer = qvk::GuardedHostCall([]() -> int32_t { throw std::runtime_error("host"); });
    EXPECT_EQ(answer, qvk::kHostThrew);
    EXPECT_NE(answer, 0);
    EXPECT_NE(answer, 1);
    EXPECT_EQ(qvk::GuardedHostCall([]() -> int32_t { throw 42; }), qvk::kHostThrew);
    EXPECT_EQ(qvk::GuardedHostCall([] { return 7; }), 7);
}

// The result starts out false, so a body that returns without setting it reports failure. The
// thrown double belongs to no exception class and needs a catch for everything.
TEST(ExportFrame, AnyExceptionBecomesFalseAndTrueNeedsTheBodyToFinish) {
    EXPECT_TRUE(qvk::RunExport([](bool& result) { result = true; }));
    EXPECT_FALSE(qvk::RunExport([](bool&) {}));
    EXPECT_FALSE(qvk::RunExport([](bool&) { throw QVKException("here", 1, 2); }));
    EXPECT_FALSE(qvk::RunExport([](bool&) { throw std::bad_alloc(); }));
    EXPECT_FALSE(qvk::RunExport([](bool&) { throw 3.5; }));
}

// The two images get the handles #1 and #2, so unwinding has to release #2 first. The exception
// must not escape before their destructors have run.
TEST(ExportFrame, ObjectsBuiltSoFarAreDestroyedInReverseOrderOnFailure) {
    TestHost host;
    bool ok = qvk::RunExport([&](bool&) {
        QVKImageType first(&host, 1, 4, 4, true);
        QVKImageType second(&host, 3, 4, 4, true);
        throw QVKException("here", 1, 2);
    });
    EXPECT_FALSE(ok);
    const auto releases = host.CallTexts(qvktest::Op::ReleaseImage);
    ASSERT_EQ(releases.size(), 2u);
    EXPECT_EQ(releases[0], "ReleaseImage(#2)");
    EXPECT_EQ(releases[1], "ReleaseImage(#1)");
    EXPECT_EQ(host.LiveCreatedImages(), 0);
    EXPECT_TRUE(host.Violations().empty());
}

// The three-argument constructor takes no flag and has to leave it false.
TEST(Exception, CarriesFileLineAndCodeWithTheFlagClear) {
    const QVKException raised("QVKImage", 12, 5);
    EXPECT_STREQ(raised.file, "QVKImage");
    EXPECT_EQ(raised.line, 12);
    EXPECT_EQ(raised.code, 5);
    EXPECT_FALSE(raised.flag);
}

}  // namespace
