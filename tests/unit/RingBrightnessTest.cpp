// The ring brightness: the documented samples, the complement rule for four channels, the first-channel
// rule for colour model 4, in-place work and progress.
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "RaisedCode.h"
#include "SpotFilterModel.h"

namespace {

using qvktest::Layout;
using qvktest::RaisedCode;
using qvktest::TestHost;
using spotmodel::BufferOf;

// Runs one brightness pass with thresholds computed from the source's size. The shape also comes
// from the source, so the destination must have the same size and colour model. Passing one handle
// twice gives the in-place form, with equal pointers and equal strides.
void Brighten(TestHost& host, QVKImageHandle destination, QVKImageHandle source, double darkening, int32_t centreX,
              int32_t centreY, QVKProgressMeterSegment& root) {
    const QVKSpotFilterAlgorithm algorithm = spotmodel::Algorithm(host, source, 20, 1, centreX, centreY);
    double thresholds[25];
    QVKSpotFilterAlgorithm::ComputeRingThresholds(host.Width(source), host.Height(source), thresholds);
    const auto d = BufferOf(host, destination), s = BufferOf(host, source);
    algorithm.ApplyRingBrightness(d.data, d.rowBytes, s.data, s.rowBytes, darkening, thresholds, root);
}

// One row with the centre at its left end and rings one pixel wide: pixel x lies in ring x.
TEST(RingBrightness, DocumentedSamples) {
    // At darkening 100 the outermost ring keeps about 0.8927 of a sample, and the product is
    // truncated: 200 becomes 178.54 and then 178. With four channels the complement is scaled
    // instead: 0 has the complement 255, which becomes 227.64, then 227, and is stored as 255 -
    // 227 = 28. A sample of 255 has the complement 0 and cannot change. Lightening takes 100 to
    // 112, so 250 would pass 255 and is clamped.
    struct Case {
        const char* name;
        int32_t model;
        double darkening;
        uint32_t sample;
        int32_t ring;
        // Needs one value for each channel of the colour model, since the check below indexes it
        // by channel without looking at its size.
        std::vector<uint32_t> expected;
    };
    const Case cases[] = {
        {"outermost ring", 1, 100, 200, 24, {178}},
        {"ring 2", 1, 100, 200, 2, {195}},
        {"ring 1", 1, 100, 200, 1, {200}},
        {"ring 0", 1, 100, 200, 0, {200}},
        {"lightening clamps", 1, -100, 250, 24, {255}},
        {"lightening", 1, -100, 100, 24, {112}},
        {"four channels through complements", 5, 100, 0, 24, {28, 28, 28, 28}},
        {"four channels at the maximum", 5, 100, 255, 24, {255, 255, 255, 255}},
        {"four channels, 16 bits", 8, 100, 0, 24, {7032, 7032, 7032, 7032}},
        {"model 4: first channel only", 4, 100, 200, 24, {178, 200, 200}},
        {"model 3: every channel", 3, 100, 200, 24, {178, 178, 178}},
        {"16 bits, three channels", 7, 100, 60000, 24, {53562, 53562, 53562}},
        {"16 bits clamp", 6, -100, 65535, 24, {65535}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestHost host;
        const QVKImageHandle source = host.AddImage(c.model, 26, 1, Layout{1});
        const QVKImageHandle destination = host.AddImage(c.model, 26, 1, Layout{3, true});
        // With a uniform source, the ring alone decides how a pixel changes, so the one pixel at x
        // = ring is enough to check.
        host.Fill(source, c.sample);
        QVKProgressMeterSegment root(&host, 4);
        Brighten(host, destination, source, c.darkening, 0, 0, root);
        for (int32_t channel = 0; channel < qvktest::Channels(c.model); ++channel) {
            EXPECT_EQ(host.Sample(destination, c.ring, 0, channel), c.expected[channel]) << "channel " << channel;
        }
        EXPECT_TRUE(host.PaddingIntact(destination));
    }
}

// In place or from a separate source, on padded and bottom-up rows: the same samples as the model.
TEST(RingBrightness, InPlaceEqualsSeparateAndTheModel) {
    for (int32_t model : {1, 4, 5, 6, 7, 8}) {
        SCOPED_TRACE("model " + std::to_string(model));
        TestHost host;
        const QVKImageHandle source = host.AddImage(model, 40, 30, Layout{5});
        const QVKImageHandle destination = host.AddImage(model, 40, 30, Layout{2, true});
        // Random samples differ from pixel to pixel, so a row or channel read from the wrong place
        // shows up, which a uniform image would hide.
        host.FillRandom(source, 7u + model);
        const spotmodel::Picture before = spotmodel::Read(host, source);
        QVKProgressMeterSegment root(&host, 4);
        // The separate run has to come first, because the in-place run replaces the source samples
        // that both start from.
        Brighten(host, destination, source, 37.5, 10, 5, root);
        const spotmodel::Picture separate = spotmodel::Read(host, destination);
        Brighten(host, source, source, 37.5, 10, 5, root);
        EXPECT_TRUE(spotmodel::Read(host, source) == separate);

        // The centre is at (10,5), so the far corner of the 40x30 image is about 37.6 pixels away.
        // That is beyond the 24 one-pixel rings around the centre, and the comparison also covers
        // pixels that are held in the outermost ring.
        double thresholds[25], factors[25];
        QVKSpotFilterAlgorithm::ComputeRingThresholds(40, 30, thresholds);
        QVKSpotFilterAlgorithm::ComputeBrightnessFactors(factors, 37.5);
        EXPECT_TRUE(separate == spotmodel::Brighten(before, model, 10, 5, thresholds, factors));
        // Keeps the comparisons above from passing merely because nothing was changed.
        EXPECT_FALSE(separate == before);
        EXPECT_TRUE(host.PaddingIntact(source) && host.PaddingIntact(destination));
    }
}

// The separate call still has to fill the destination, since later work reads it there, while the
// in-place call has nothing left to do. Neither adds a progress step: the single 0 is the same
// first report that precedes the row steps in the next test.
TEST(RingBrightness, DarkeningZeroOnlyCopiesAndReportsNothing) {
    TestHost host;
    host.EnableProgress(100);
    const QVKImageHandle source = host.AddImage(5, 6, 4, Layout{3});
    const QVKImageHandle destination = host.AddImage(5, 6, 4, Layout{0, true});
    host.FillRandom(source, 3);
    QVKProgressMeterSegment root(&host, 4);
    Brighten(host, destination, source, 0, 2, 2, root);
    EXPECT_EQ(host.Pixels(destination), host.Pixels(source));
    Brighten(host, source, source, 0, 2, 2, root);
    EXPECT_EQ(host.Pixels(destination), host.Pixels(source));
    EXPECT_EQ(host.ProgressReports(), std::vector<int32_t>{0});
}

TEST(RingBrightness, OneProgressStepPerRow) {
    TestHost host;
    host.EnableProgress(100);
    const QVKImageHandle image = host.AddImage(1, 3, 4);
    // The pass fills one of four equal parts, 25 of 100. Four rows advance it by 6.25 each, so
    // 6.25, 12.5, 18.75 and 25 are reported as 6, 12, 19 and 25.
    QVKProgressMeterSegment root(&host, 4);
    Brighten(host, image, image, 100, 0, 0, root);
    EXPECT_EQ(host.ProgressReports(), (std::vector<int32_t>{0, 6, 12, 19, 25}));
}

// The darkening limits are tried just outside 100 and -100, which the samples above use as valid
// values.
TEST(RingBrightness, Refusals) {
    using spotmodel::PhaseCall;
    spotmodel::ExpectRefusals(
        {
            {"12 bits", [](PhaseCall&, auto& algorithm) { algorithm.bitsPerChannel = 12; }, 2},
            {"no destination", [](PhaseCall& x, auto&) { x.destination = nullptr; }, 2},
            {"no source", [](PhaseCall& x, auto&) { x.source = nullptr; }, 2},
            {"destination stride", [](PhaseCall& x, auto&) { x.destinationRowBytes = 3; }, 2},
            {"source stride", [](PhaseCall& x, auto&) { x.sourceRowBytes = -3; }, 2},
            {"empty image", [](PhaseCall&, auto& algorithm) { algorithm.width = 0; }, 2},
            {"thresholds missing", [](PhaseCall& x, auto&) { x.thresholds = nullptr; }, 2},
            {"thresholds not starting at 0", [](PhaseCall& x, auto&) { x.table[0] = 0.5; }, 2},
            {"in place with another stride",
             [](PhaseCall& x, auto&) {
                 // In-place work reads each sample from where its result goes. With another stride
                 // the two would no longer coincide, and rows could be overwritten before they are
                 // read.
                 x.source = x.destination;
                 x.sourceRowBytes = -4;
             },
             2},
            {"darkening 100.01", [](PhaseCall& x, auto&) { x.darkening = 100.01; }, 2},
            {"darkening -100.01", [](PhaseCall& x, auto&) { x.darkening = -100.01; }, 2},
            {"darkening NaN", [](PhaseCall& x, auto&) { x.darkening = std::numeric_limits<double>::quiet_NaN(); }, 2},
            {"five channels", [](PhaseCall&, auto& algorithm) { algorithm.channels = 5; }, 4},
        },
        [](const QVKSpotFilterAlgorithm& algorithm, const PhaseCall& x, QVKProgressMeterSegment& root) {
            algorithm.ApplyRingBrightness(x.destination, x.destinationRowBytes, x.source, x.sourceRowBytes, x.darkening,
                                          x.thresholds, root);
        });
}

}  // namespace
