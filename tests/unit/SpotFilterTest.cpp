// QVKSpotFilter end to end: the parameter checks, what the host sees of a call, clean-up on every failure,
// and whole images against the model.
#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "FaultSweep.h"
#include "SpotFilterModel.h"

namespace {

using qvktest::Fault;
using qvktest::Layout;
using qvktest::Op;
using qvktest::TestHost;
using spotmodel::Picture;
using Texts = std::vector<std::string>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// A non-null marker put into the result argument before the call. It tells an argument the filter
// left alone from one it set to null, which is a valid answer with true when the result has no
// handle.
const QVKImageHandle kUntouched = reinterpret_cast<QVKImageHandle>(0x5EED);

// The tests fill this by position, so the order of the fields matters: {0, 0, 500, 5, true, 50} is
// centre, spot size, sharpness, darkening switch, darkening. An empty {} is a request that blurs
// and darkens around pixel (1, 1).
struct Parameters {
    int32_t centreX = 1, centreY = 1;
    double spotSize = 20, sharpness = 1;
    bool applyDarkening = true;
    double darkening = 50;
};

struct Outcome {
    bool ok;
    QVKImageHandle result;
};

// The handle is returned even when the call fails, so that tests can check it against kUntouched.
Outcome Filter(TestHost& host, QVKImageHandle source, const Parameters& p) {
    QVKImageHandle result = kUntouched;
    const bool ok = QVKSpotFilter(&host, source, result, p.centreX, p.centreY, p.spotSize, p.sharpness,
                                  p.applyDarkening, p.darkening);
    return {ok, result};
}

// What the model says the filter makes of `source`.
Picture Expected(TestHost& host, QVKImageHandle source, const Parameters& p) {
    // The source is read when this runs, and the tests call it after Filter. It therefore relies
    // on the filter leaving its source unchanged.
    const int32_t width = host.Width(source), height = host.Height(source);
    const QVKSpotFilterAlgorithm algorithm = spotmodel::Algorithm(host, source, p.spotSize, p.sharpness);
    // Nothing is initialised here: the four Compute calls below must fill all the tables before
    // Brighten and BlurStates read them. The tables come from QVKSpotFilterAlgorithm, so a
    // comparison with this picture is no independent check of their values.
    double thresholds[25], factors[25], weights[25];
    int32_t counts[25];
    QVKSpotFilterAlgorithm::ComputeRingThresholds(width, height, thresholds);
    // With darkening switched off the value is replaced by 0, so 1000 or NaN in that field cannot
    // reach the factors.
    QVKSpotFilterAlgorithm::ComputeBrightnessFactors(factors, p.applyDarkening ? p.darkening : 0.0);
    algorithm.ComputePassCounts(counts);
    algorithm.ComputeCentreWeights(weights);
    // Brightness comes first and the blur works on its output. BlurStates gives a series of
    // pictures, and the last of them is the finished one.
    const Picture bright = spotmodel::Brighten(spotmodel::Read(host, source), host.Model(source), p.centreX, p.centreY,
                                               thresholds, factors);
    return spotmodel::BlurStates(bright, p.centreX, p.centreY, thresholds, counts, weights).back();
}

// A 3 x 2 image, progress out of 100: two brightness rows, then four blur passes.
TEST(SpotFilter, HostCallsOfASuccessfulCall) {
    TestHost host;
    host.EnableProgress(100);
    const QVKImageHandle source = host.AddImage(1, 3, 2);
    host.FillRandom(source, 1);
    // The host numbers images in order of creation: #1 is the source, #2 and #3 are the working
    // images, #4 is the result.
    const Outcome outcome = Filter(host, source, {0, 0, 500, 5, true, 50});
    ASSERT_TRUE(outcome.ok);
    // The brightness phase takes the first quarter of the scale and the passes share the rest. Two
    // rows give 12.5 and 25; four passes add 18.75 each, giving 43.75, 62.5, 81.25 and 100. The
    // exact halves 12.5 and 62.5 are reported as 12 and 62. The source is copied before progress
    // begins, and the working images are released after the result is filled, last created first.
    EXPECT_EQ(host.CallTexts(), (Texts{
                                    "GetImageInfo(#1)",
                                    "CreateImage(model=1, 3x2, temporary)",
                                    "CreateImage(model=1, 3x2, temporary)",
                                    "CreateImage(model=1, 3x2, kept)",
                                    "CopyImageRegion(#2 @0,0 <- #1 @0,0 3x2)",
                                    "BeginProgress()",
                                    "UpdateProgress(0)",
                                    "UpdateProgress(12)",
                                    "UpdateProgress(25)",
                                    "UpdateProgress(44)",
                                    "UpdateProgress(62)",
                                    "UpdateProgress(81)",
                                    "UpdateProgress(100)",
                                    "CopyImageRegion(#4 @0,0 <- #2 @0,0 3x2)",
                                    "ReleaseImage(#3)",
                                    "ReleaseImage(#2)",
                                }));
    EXPECT_EQ(host.Model(outcome.result), 1);
    EXPECT_FALSE(host.IsReleased(outcome.result));
    // Images made with AddImage are not counted here, so the source does not add to the 1.
    EXPECT_EQ(host.LiveCreatedImages(), 1) << "only the handed-over result";
    EXPECT_TRUE(host.Violations().empty());
}

TEST(SpotFilter, ProgressSequences) {
    struct Case {
        const char* name;
        Parameters parameters;
        std::vector<int32_t> expected;
    };
    // Four rows step through the first quarter by 6.25: 6, 12, 19, 25. A phase with no work
    // reports nothing, yet the split of the scale stays the same: without darkening the first pass
    // still reports 44, and without passes the reports stop at 25. Spot size 500 with sharpness 5
    // gives four passes, with sharpness 64 none. Darkening 0 counts as no brightness work even
    // when it is switched on.
    const Case cases[] = {
        {"four rows, four passes", {0, 0, 500, 5, true, 100}, {0, 6, 12, 19, 25, 44, 62, 81, 100}},
        {"no darkening: the brightness phase reports nothing", {0, 0, 500, 5, false, 100}, {0, 44, 62, 81, 100}},
        {"no passes: nothing after the brightness phase", {0, 0, 500, 64, true, 100}, {0, 6, 12, 19, 25}},
        {"neither", {0, 0, 500, 64, true, 0}, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestHost host;
        host.EnableProgress(100);
        const QVKImageHandle source = host.AddImage(3, 5, 4);
        ASSERT_TRUE(Filter(host, source, c.parameters).ok);
        EXPECT_EQ(host.ProgressReports(), c.expected);
    }
}

TEST(SpotFilter, HostThatWantsNoProgressGetsTheSameResult) {
    TestHost quiet, reporting;
    reporting.EnableProgress(1000);
    Picture results[2];
    for (TestHost* host : {&quiet, &reporting}) {
        const QVKImageHandle source = host->AddImage(5, 12, 9);
        host->FillRandom(source, 5);
        const Outcome outcome = Filter(*host, source, {6, 4, 20, 1, true, 80});
        ASSERT_TRUE(outcome.ok);
        // The comparison yields 0 or 1, so the quiet host's picture goes to results[0] and the
        // reporting host's to results[1].
        results[host == &reporting] = spotmodel::Read(*host, outcome.result);
    }
    EXPECT_TRUE(results[0] == results[1]);
    // The filter has to ask once to learn that no progress is wanted; after that answer it must
    // not report.
    EXPECT_EQ(quiet.CallTexts(Op::BeginProgress).size(), 1u);
    EXPECT_TRUE(quiet.CallTexts(Op::UpdateProgress).empty());
}

// A refused call asks the host only for the source's description and creates nothing.
TEST(SpotFilter, ParameterChecks) {
    struct Case {
        const char* name;
        int32_t model;
        Parameters parameters;
        bool accepted;
    };
    // The limits themselves are accepted: 20 to 500 for spot size, 1 to 64 for sharpness, -100 to
    // 100 for darkening. Darkening is checked just when it is applied, so 1000 and NaN pass with
    // the switch off. NaN compares false with any number, so it needs its own rows beside the
    // values just out of range.
    const Case cases[] = {
        {"spot size 20", 1, {0, 0, 20, 1, false, 0}, true},
        {"spot size 500", 1, {0, 0, 500, 64, false, 0}, true},
        {"darkening -100", 6, {0, 0, 20, 1, true, -100}, true},
        {"darkening 100", 8, {0, 0, 20, 1, true, 100}, true},
        {"darkening 1000 ignored", 1, {0, 0, 20, 1, false, 1000}, true},
        {"darkening NaN ignored", 1, {0, 0, 20, 1, false, kNaN}, true},
        {"spot size 19.99", 1, {0, 0, 19.99, 1, false, 0}, false},
        {"spot size 500.01", 1, {0, 0, 500.01, 1, false, 0}, false},
        {"spot size NaN", 1, {0, 0, kNaN, 1, false, 0}, false},
        {"spot size infinite", 1, {0, 0, std::numeric_limits<double>::infinity(), 1, false, 0}, false},
        {"sharpness 0.99", 1, {0, 0, 20, 0.99, false, 0}, false},
        {"sharpness 64.01", 1, {0, 0, 20, 64.01, false, 0}, false},
        {"sharpness NaN", 1, {0, 0, 20, kNaN, false, 0}, false},
        {"darkening 100.01", 1, {0, 0, 20, 1, true, 100.01}, false},
        {"darkening -100.01", 1, {0, 0, 20, 1, true, -100.01}, false},
        {"darkening NaN", 1, {0, 0, 20, 1, true, kNaN}, false},
        {"one bit per channel", 0, {0, 0, 20, 1, false, 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestHost host;
        const QVKImageHandle source = host.AddImage(c.model, 4, 3);
        const Outcome outcome = Filter(host, source, c.parameters);
        EXPECT_EQ(outcome.ok, c.accepted);
        if (!c.accepted) {
            EXPECT_EQ(host.CallTexts(), Texts{"GetImageInfo(#1)"});
            EXPECT_EQ(outcome.result, kUntouched);
        }
        EXPECT_TRUE(host.Violations().empty());
    }
}

// A fault at any host call of a successful run: the call fails with every created image released and the
// result handle untouched, unless the engine may go on (a ReleaseImage answer is ignored; 1 means "not
// provided" where the host may leave the work to the engine).
TEST(SpotFilter, EveryFailureReleasesEverything) {
    // The recording run and the faulty runs must use the same parameters and image size. Otherwise
    // an index into the recorded calls would point at a different call in the faulty run.
    const Parameters parameters{1, 0, 500, 5, true, 50};
    std::vector<qvktest::HostCall> calls;
    {
        TestHost host;
        host.EnableProgress(100);
        ASSERT_TRUE(Filter(host, host.AddImage(7, 3, 2), parameters).ok);
        calls = host.Calls();
    }
    // Code 77 stands for an ordinary error. Code 1 is tried as well because at some calls it lets
    // the engine do the work itself, so the same position can end in success.
    const std::vector<Fault> faults = {Fault::Code(77), Fault::Code(1), Fault::Throws(), Fault::NullHandle(),
                                       Fault::NoPixels()};
    qvktest::ForEachFaultPosition(calls, faults, [&](size_t index, const Fault& fault) {
        SCOPED_TRACE(fault.Describe() + " at call " + std::to_string(index) + ", " + calls[index].text);
        TestHost host;
        host.EnableProgress(100);
        const QVKImageHandle source = host.AddImage(7, 3, 2);
        // AddImage does not appear among the recorded calls, so index 0 is the filter's own first
        // call and preparing the source does not shift the positions.
        host.FailAt(index, fault);
        const Outcome outcome = Filter(host, source, parameters);
        EXPECT_EQ(outcome.ok, qvktest::FilterGoesOnAfter(calls[index], fault));
        const bool releaseRefused = calls[index].op == Op::ReleaseImage;  // the host kept that image
        // On success the result stays alive, and a refused release leaves one working image
        // behind. A fault at the release of #3 therefore gives 1 + 1 = 2, while a failed creation
        // must give 0.
        EXPECT_EQ(host.LiveCreatedImages(), (outcome.ok ? 1 : 0) + (releaseRefused ? 1 : 0));
        if (!outcome.ok) {
            EXPECT_EQ(outcome.result, kUntouched);
        }
        EXPECT_TRUE(host.Violations().empty());
        EXPECT_FALSE(host.IsReleased(source));
    });
}

TEST(SpotFilter, WorkingImagesWithoutPixelsFail) {
    TestHost host;
    // Creation succeeds here but the pixels cannot be reached, so the call has to fail after
    // images exist and must still release them.
    host.createdLayout.exposePixels = false;
    EXPECT_FALSE(Filter(host, host.AddImage(1, 4, 4), {}).ok);
    EXPECT_EQ(host.LiveCreatedImages(), 0);
}

// A result the host creates without a handle is its own memory: the output is written there and the host
// gets a null handle and true; no image without a handle is offered to CopyImageRegion or ReleaseImage.
TEST(SpotFilter, ResultWithoutHandleReceivesTheOutput) {
    for (bool allHandleless : {false, true}) {
        SCOPED_TRACE(allHandleless ? "working images without handles too" : "the result alone without a handle");
        TestHost host;
        // The counter lives inside the hook and goes on from call to call. The filter creates two
        // working images and then the result, so the third creation, where the old count is 2, is
        // the result. The increment stands left of the || so that it happens in both rounds.
        host.onCall = [&host, allHandleless, created = 0](const qvktest::HostCall& call) mutable {
            if (call.op == Op::CreateImage) host.createWithoutHandle = created++ == 2 || allHandleless;
        };
        const QVKImageHandle source = host.AddImage(3, 6, 5);
        host.FillRandom(source, 4);
        const Parameters parameters{2, 2, 20, 1, true, 50};
        const Outcome outcome = Filter(host, source, parameters);
        ASSERT_TRUE(outcome.ok);
        EXPECT_EQ(outcome.result, nullptr);
        // The model holds samples as 32-bit values and the kept memory is compared as bytes. This
        // works for an image model with one byte per sample; wider samples would be cut short.
        const std::vector<uint32_t> expected = Expected(host, source, parameters).samples;
        EXPECT_EQ(host.KeptHandlelessPixels(), std::vector<uint8_t>(expected.begin(), expected.end()));
        // A null handle passed to the host would show up as "null" in the text of the call.
        for (const std::string& call : host.CallTexts())
            EXPECT_EQ(call.find("null"), std::string::npos) << call;
        EXPECT_EQ(host.LiveCreatedImages(), 0);
        EXPECT_TRUE(host.Violations().empty());
    }
}

TEST(SpotFilter, WorkingImagesWithoutHandlesAreUsed) {
    TestHost host;
    int32_t created = 0;
    host.onCall = [&](const qvktest::HostCall& call) {
        // The first two creations are the working images; the third, the result, gets an ordinary
        // handle and can be read back through it.
        if (call.op == Op::CreateImage) host.createWithoutHandle = created++ < 2;
    };
    const QVKImageHandle source = host.AddImage(3, 6, 5);
    host.FillRandom(source, 9);
    const Parameters parameters{2, 2, 20, 1, true, 50};
    const Outcome outcome = Filter(host, source, parameters);
    ASSERT_TRUE(outcome.ok);
    EXPECT_TRUE(spotmodel::Read(host, outcome.result) == Expected(host, source, parameters));
    EXPECT_EQ(host.HandlelessImages(), 2);
    EXPECT_TRUE(host.CallTexts(Op::CopyImageRegion).empty()) << "images without handles are copied directly";
}

TEST(SpotFilter, IdentityCases) {
    struct Case {
        const char* name;
        int32_t width, height;
        Parameters parameters;
    };
    // The first two rows run no pass and change no brightness. In the last row the settings are in
    // effect, but a lone pixel has no neighbours to mix with and, lying at the centre, is not
    // darkened even at 100.
    const Case cases[] = {
        {"no passes, no darkening", 17, 9, {8, 4, 500, 64, false, 1000}},
        {"no passes, darkening 0", 17, 9, {8, 4, 500, 64, true, 0}},
        {"one pixel at the centre", 1, 1, {0, 0, 20, 1, true, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestHost host;
        const QVKImageHandle source = host.AddImage(8, c.width, c.height, Layout{3});
        host.FillRandom(source, 4);
        const std::vector<uint8_t> before = host.Pixels(source);
        const Outcome outcome = Filter(host, source, c.parameters);
        ASSERT_TRUE(outcome.ok);
        EXPECT_EQ(host.Pixels(outcome.result), before);
        EXPECT_EQ(host.Pixels(source), before);
    }
}

TEST(SpotFilter, DarkeningZeroEqualsNoDarkening) {
    TestHost host;
    const QVKImageHandle source = host.AddImage(5, 20, 14);
    host.FillRandom(source, 8);
    const Outcome applied = Filter(host, source, {10, 7, 20, 1, true, 0});
    const Outcome ignored = Filter(host, source, {10, 7, 20, 1, false, 0});
    ASSERT_TRUE(applied.ok && ignored.ok);
    EXPECT_EQ(host.Pixels(applied.result), host.Pixels(ignored.result));
    // Without this the equality above would also hold for a filter that did nothing.
    EXPECT_NE(host.Pixels(applied.result), host.Pixels(source));
}

// Every pixel lies in the outermost ring, whichever far centre it is, and no difference overflows.
TEST(SpotFilter, CentreFarOutsideTreatsEveryPixelAlike) {
    TestHost host;
    const QVKImageHandle source = host.AddImage(1, 9, 6);
    host.FillRandom(source, 2);
    // With 32-bit arithmetic, 0 - INT32_MIN would be 2147483648, one more than INT32_MAX. The last
    // two centres are far away along one axis alone, which must be enough to put the whole image
    // in the outermost ring.
    const std::pair<int32_t, int32_t> centres[] = {
        {INT32_MIN, INT32_MIN}, {INT32_MAX, INT32_MAX}, {INT32_MIN, INT32_MAX}, {-100000, 3}, {4, 100000}};
    std::vector<std::vector<uint8_t>> results;
    for (const auto& [x, y] : centres) {
        const Outcome outcome = Filter(host, source, {x, y, 20, 1, true, 100});
        ASSERT_TRUE(outcome.ok) << x << "," << y;
        results.push_back(host.Pixels(outcome.result));
        // The first round compares the result with itself; the later ones compare with the first
        // centre's.
        EXPECT_EQ(results.back(), results.front()) << x << "," << y;
    }
    EXPECT_NE(results.front(), host.Pixels(source));
}

// The host's layouts and its choice to copy or not change no pixel, and no byte outside the pixels.
TEST(SpotFilter, LayoutsAndCopiesChangeNoPixel) {
    struct Case {
        Layout source, created;
        bool hostCopies;
    };
    // A layout lists padding, bottom-up order and whether the pixels are exposed. The created
    // layout applies to the working images and the result alike.
    const Case cases[] = {
        {{}, {}, true},          {{0, false, false}, {}, true},  // hidden source pixels: only the host can copy them
        {{5, true}, {3}, false}, {{1}, {0, true}, false},       {{4, true}, {7, true}, true},
    };
    std::vector<uint8_t> reference;
    for (const Case& c : cases) {
        TestHost host;
        host.createdLayout = c.created;
        host.provideCopy = c.hostCopies;
        const QVKImageHandle source = host.AddImage(7, 11, 8, c.source);
        host.FillRandom(source, 6);
        const Outcome outcome = Filter(host, source, {3, 2, 40, 2, true, -60});
        ASSERT_TRUE(outcome.ok);
        const std::vector<uint8_t> pixels = host.Pixels(outcome.result);
        // The first case sets the reference. The later ones can be compared with it byte for byte
        // because the same seed fills the source with the same pixels and Pixels gives them
        // independently of the layout.
        if (reference.empty()) reference = pixels;
        EXPECT_EQ(pixels, reference);
        EXPECT_TRUE(host.PaddingIntact(source) && host.PaddingIntact(outcome.result));
    }
    // The host does not copy and the engine cannot see the source's pixels, so nobody can fill the
    // working image and the call must fail.
    TestHost host;
    host.provideCopy = false;
    EXPECT_FALSE(Filter(host, host.AddImage(7, 11, 8, Layout{0, false, false}), {}).ok);
    EXPECT_EQ(host.LiveCreatedImages(), 0);
}

TEST(SpotFilter, DefaultServices) {
    TestHost host;
    const QVKImageHandle source = host.AddImage(1, 4, 4);
    QVKImageHandle result = kUntouched;
    // A null services pointer selects the default ones. This check needs the built-in default
    // still in place, so it comes before the installation below.
    EXPECT_FALSE(QVKSpotFilter(nullptr, source, result, 0, 0, 20, 1, false, 0)) << "the built-in default has nothing";
    QVKInitializeDefaultClientServices(&host);
    EXPECT_TRUE(QVKSpotFilter(nullptr, source, result, 0, 0, 20, 1, false, 0));
    // The default must be put back before the local host goes out of scope, or later calls would
    // use a dangling pointer. The checks above are EXPECT, not ASSERT, so a failure does not skip
    // this line.
    QVKInitializeDefaultClientServices(nullptr);
    EXPECT_TRUE(host.Exists(result));
}

// Seeded whole images of every accepted model against the model; each seed is its own test.
class SpotFilterModel : public testing::TestWithParam<uint32_t> {};

TEST_P(SpotFilterModel, WholeImage) {
    std::mt19937 random(GetParam());
    // The values of a seed depend on the order of the draws: adding or moving one changes what
    // follows it. The standard does not fix how the distributions use the generator, so another
    // standard library may make other cases from the same seed.
    const auto between = [&](int32_t low, int32_t high) {
        return std::uniform_int_distribution<int32_t>(low, high)(random);
    };
    const int32_t models[] = {1, 2, 3, 4, 5, 6, 7, 8};
    const int32_t model = models[between(0, 7)];
    const int32_t width = between(1, 34), height = between(1, 20);
    Parameters p;
    // The centre may lie outside the image on any side: for width 34 it runs from -12 to 46, while
    // the columns end at 33.
    p.centreX = between(-12, width + 12);
    p.centreY = between(-12, height + 12);
    // Both ranges stay at the low end of what is accepted, where there is blurring to compare; at
    // 500 and 64 no pass would run.
    p.spotSize = std::uniform_real_distribution<double>(20, 120)(random);
    p.sharpness = std::uniform_real_distribution<double>(1, 4)(random);
    // Darkening is applied in three cases out of four. Its amount is drawn either way, so the
    // later draws do not depend on the switch.
    p.applyDarkening = between(0, 3) != 0;
    p.darkening = std::uniform_real_distribution<double>(-100, 100)(random);
    TestHost host;
    // Braces evaluate their arguments from left to right, so padding is drawn before orientation.
    // A call with parentheses would leave that order to the compiler and a seed would not fix the
    // case.
    host.createdLayout = Layout{between(0, 5), between(0, 1) == 1};
    host.provideCopy = between(0, 1) == 1;
    const QVKImageHandle source = host.AddImage(model, width, height, Layout{between(0, 3), between(0, 1) == 1});
    host.FillRandom(source, GetParam());
    SCOPED_TRACE(testing::Message() << "seed " << GetParam() << ": model " << model << ", " << width << "x" << height
                                    << ", centre " << p.centreX << "," << p.centreY << ", spot size " << p.spotSize
                                    << ", sharpness " << p.sharpness << ", darkening "
                                    << (p.applyDarkening ? p.darkening : 0.0));
    const Outcome outcome = Filter(host, source, p);
    ASSERT_TRUE(outcome.ok);
    EXPECT_TRUE(spotmodel::Read(host, outcome.result) == Expected(host, source, p));
    EXPECT_TRUE(host.PaddingIntact(source) && host.PaddingIntact(outcome.result));
}

// The end of the range is not included, so the seeds are 1 to 40.
INSTANTIATE_TEST_SUITE_P(Seeds, SpotFilterModel, testing::Range(1u, 41u));

}  // namespace
