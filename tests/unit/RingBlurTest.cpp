// The ring blur: one pixel's average, which rings take part in which passes, and how the passes alternate
// between the buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>

#include "RaisedCode.h"
#include "SpotFilterModel.h"

namespace {

using qvktest::Layout;
using qvktest::RaisedCode;
using qvktest::TestHost;
using spotmodel::BufferOf;
using spotmodel::Picture;

// Indexed as kRows[y][x]. The expected averages follow from a weight of 2 for each side neighbour,
// 1 for each diagonal one and 0.5 for the pixel itself; taps outside the image drop out together
// with their weight. Corner (0,0) gives (0.5 * 10 + 2 * (200 + 40) + 50) / 5.5 = 97.27, which is
// stored as 97.
constexpr uint32_t kRows[3][3] = {{10, 200, 30}, {40, 50, 255}, {7, 80, 90}};

// The kernel reaches one pixel in each direction. The centre weight stays a parameter because it
// decides how much a pixel keeps of itself, and whether a pixel without neighbours has any weight
// to divide by.
QVKRingKernel Kernel(double centreWeight) {
    QVKRingKernel kernel;
    QVKSpotFilterAlgorithm::SetRingKernel(kernel, 1, centreWeight);
    return kernel;
}

// Corners average 4 taps (weights 5.5), edges 6 (8.5), inner pixels 9 (12.5); a quarter, not a half, is
// added before truncating.
TEST(BlurPixel, CornersEdgesAndInside) {
    TestHost host;
    // Padding makes the stride longer than the three sample bytes, so the taps above and below
    // come out right only if they are found through the row bytes passed in, not through the
    // width.
    const QVKImageHandle image = host.AddImage(1, 3, 3, Layout{3});
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 3; ++x)
            host.SetSample(image, x, y, 0, kRows[y][x]);
    const QVKSpotFilterAlgorithm algorithm = spotmodel::Algorithm(host, image);
    struct Case {
        int32_t x, y;
        uint8_t expected;
    };
    const Case cases[] = {
        {0, 0, 97},  {2, 0, 177}, {0, 2, 53}, {2, 2, 139},  // corners
        {1, 0, 67},                                         // 67.647: a half would give 68
        {0, 1, 51},  {2, 1, 88},  {1, 2, 74},               // 87.941 + 0.25 reaches 88
        {1, 1, 105},                                        // 104.96
    };
    for (const Case& c : cases) {
        uint8_t out[2] = {0xEE, 0xEE};
        EXPECT_TRUE(algorithm.BlurPixel(out, c.x, c.y, host.Row(image, 0), host.RowBytes(image), Kernel(0.5)));
        EXPECT_EQ(out[0], c.expected) << c.x << "," << c.y;
        EXPECT_EQ(out[1], 0xEE) << "one channel: one byte written";
    }
}

TEST(BlurPixel, SixteenBitsThreeChannelsEachAveraged) {
    TestHost host;
    const QVKImageHandle image = host.AddImage(7, 3, 3, Layout{5, true});
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 3; ++x) {
            // Each channel gets its own scale, so a channel mixed into another changes the result.
            // 255 * 257 = 65535 takes the second channel to the top of the 16-bit range, and the
            // third runs opposite to the first.
            host.SetSample(image, x, y, 0, kRows[y][x] * 100);
            host.SetSample(image, x, y, 1, kRows[y][x] * 257);
            host.SetSample(image, x, y, 2, 65535 - kRows[y][x] * 100);
        }
    const QVKSpotFilterAlgorithm algorithm = spotmodel::Algorithm(host, image);
    struct Case {
        int32_t x, y;
        uint16_t expected[3];
    };
    // The third channel at (0,0) averages 65535 - 9727.27 = 55807.73. Adding 0.25 gives 55807.98,
    // which truncates to 55807, where rounding to nearest would store 55808.
    const Case cases[] = {{0, 0, {9727, 24999, 55807}}, {1, 0, {6764, 17385, 58770}}, {1, 1, {10496, 26974, 55039}}};
    for (const Case& c : cases) {
        uint8_t out[8];
        // Three 16-bit samples fill 6 bytes. The last two keep the 0xEE pattern and show a write
        // past the pixel.
        std::memset(out, 0xEE, sizeof out);
        EXPECT_TRUE(algorithm.BlurPixel(out, c.x, c.y, host.Row(image, 0), host.RowBytes(image), Kernel(0.5)));
        uint16_t samples[3];
        // Copied rather than read through a cast pointer, since a byte array promises neither the
        // alignment nor the type of uint16_t.
        std::memcpy(samples, out, 6);
        for (int32_t channel = 0; channel < 3; ++channel)
            EXPECT_EQ(samples[channel], c.expected[channel]) << channel;
        EXPECT_EQ(out[6], 0xEE);
        EXPECT_EQ(out[7], 0xEE);
    }
    EXPECT_TRUE(host.PaddingIntact(image));
}

// In a 1x1 image all neighbours fall outside, so the centre tap alone decides the outcome. A true
// result does not mean that a pixel was written: the identity kernel returns true and leaves the
// output as it was, while a total weight of 0 returns false and leaves it as well. A caller that
// needs the pixel in either case has to supply it.
TEST(BlurPixel, IdentityOneTapAndWeightlessTaps) {
    TestHost host;
    const QVKImageHandle image = host.AddImage(1, 1, 1);
    host.SetSample(image, 0, 0, 0, 123);
    const QVKSpotFilterAlgorithm algorithm = spotmodel::Algorithm(host, image);
    const uint8_t* source = host.Row(image, 0);
    QVKRingKernel identity;
    QVKSpotFilterAlgorithm::SetRingKernel(identity, 0, 0);

    uint8_t out = 0xEE;
    EXPECT_TRUE(algorithm.BlurPixel(&out, 0, 0, source, 1, identity));
    EXPECT_EQ(out, 0xEE) << "an identity kernel writes nothing";
    EXPECT_FALSE(algorithm.BlurPixel(&out, 0, 0, source, 1, Kernel(0.0))) << "the only tap weighs 0";
    EXPECT_EQ(out, 0xEE);
    // Any positive weight cancels out when the centre is the single tap: 0.05 * 123 / 0.05 = 123,
    // and the added quarter disappears in the truncation.
    EXPECT_TRUE(algorithm.BlurPixel(&out, 0, 0, source, 1, Kernel(0.05)));
    EXPECT_EQ(out, 123) << "the only tap is the pixel itself";
}

TEST(BlurPixel, Refusals) {
    TestHost host;
    const QVKImageHandle image = host.AddImage(1, 3, 2);
    const uint8_t* source = host.Row(image, 0);
    uint8_t out = 0;
    struct Case {
        const char* name;
        // Takes the algorithm by mutable reference so that a case can spoil one of its fields
        // before the call. The negative weight case builds its kernel inside the lambda, so a
        // refusal raised while building it is caught like one raised by BlurPixel.
        std::function<void(QVKSpotFilterAlgorithm&)> run;
        int32_t expected;
    };
    const QVKRingKernel kernel = Kernel(0.5);
    const Case cases[] = {
        {"no output pixel", [&](auto& a) { a.BlurPixel(nullptr, 0, 0, source, 3, kernel); }, 2},
        {"x below 0", [&](auto& a) { a.BlurPixel(&out, -1, 0, source, 3, kernel); }, 2},
        {"x at width", [&](auto& a) { a.BlurPixel(&out, 3, 0, source, 3, kernel); }, 2},
        {"y below 0", [&](auto& a) { a.BlurPixel(&out, 0, -1, source, 3, kernel); }, 2},
        {"y at height", [&](auto& a) { a.BlurPixel(&out, 0, 2, source, 3, kernel); }, 2},
        {"no source", [&](auto& a) { a.BlurPixel(&out, 0, 0, nullptr, 3, kernel); }, 2},
        {"stride below a row", [&](auto& a) { a.BlurPixel(&out, 0, 0, source, 2, kernel); }, 2},
        {"negative stride below a row", [&](auto& a) { a.BlurPixel(&out, 0, 0, source, -2, kernel); }, 2},
        {"negative weight", [&](auto& a) { a.BlurPixel(&out, 0, 0, source, 3, Kernel(-0.01)); }, 2},
        {"12 bits",
         [&](auto& a) {
             a.bitsPerChannel = 12;
             a.BlurPixel(&out, 0, 0, source, 3, kernel);
         },
         2},
        {"empty image",
         [&](auto& a) {
             a.width = 0;
             a.BlurPixel(&out, 0, 0, source, 3, kernel);
         },
         2},
        {"five channels",
         [&](auto& a) {
             // The one case that expects code 4: an unsupported channel count is told apart from
             // the bad arguments and the bad depth, which raise 2.
             a.channels = 5;
             a.BlurPixel(&out, 0, 0, source, 3, kernel);
         },
         4},
    };
    for (const Case& c : cases) {
        // A fresh algorithm for each case, because some cases change its fields and the change
        // would otherwise carry over into the next one.
        QVKSpotFilterAlgorithm algorithm = spotmodel::Algorithm(host, image);
        EXPECT_EQ(RaisedCode([&] { c.run(algorithm); }), c.expected) << c.name;
    }
}

// One row, centre at its left end, rings one pixel wide: pixel x lies in ring x. With spotSize 20 and
// sharpness 1, ring 1 takes part in the last 10 passes, ring 2 in the last 40, rings 3 to 24 in all 50.
TEST(RingBlurPass, RingsTakePartInTheirLastPasses) {
    TestHost host;
    const QVKImageHandle image = host.AddImage(1, 26, 1);
    // Neighbours always differ by 200, so averaging a pixel with them must change it. An unchanged
    // pixel therefore means that its ring sat the pass out.
    for (int32_t x = 0; x < 26; ++x)
        host.SetSample(image, x, 0, 0, x % 2 ? 200 : 0);
    const QVKSpotFilterAlgorithm algorithm = spotmodel::Algorithm(host, image, 20, 1);
    double thresholds[25], weights[25];
    int32_t counts[25];
    QVKRingKernel kernels[25];
    QVKSpotFilterAlgorithm::ComputeRingThresholds(26, 1, thresholds);
    // Counts and weights depend on the spot size and sharpness given to the algorithm, the
    // thresholds on the image size alone. The kernels are built from the weights and so have to
    // come last.
    algorithm.ComputePassCounts(counts);
    algorithm.ComputeCentreWeights(weights);
    QVKSpotFilterAlgorithm::BuildRingKernels(kernels, weights);
    const qvk::SpotImageShape shape = algorithm.Shape();

    struct Case {
        int32_t remaining, firstBlurred;
    };
    // The values sit on both sides of each change. A ring joins once the passes left, including
    // the current one, are no more than its count: ring 2 with 40 passes is out at 41 and in at
    // 40, ring 1 with 10 is out at 11 and in at 10. Ring 0 stays out even in the last pass.
    for (const Case c : {Case{50, 3}, Case{41, 3}, Case{40, 2}, Case{11, 2}, Case{10, 1}, Case{1, 1}}) {
        // Left unfilled, as the row function has to write every pixel: those whose ring sits out
        // are expected to hold the source sample, because the next pass reads this row as its
        // input.
        uint8_t out[26];
        qvk::RingBlurRow(out, host.Row(image, 0), 26, 0, qvk::RowRing(0, qvk::kNoRingHint, shape, thresholds),
                         c.remaining, shape, thresholds, counts, kernels);
        for (int32_t x = 0; x < 26; ++x) {
            const bool blurred = out[x] != host.Sample(image, x, 0, 0);
            EXPECT_EQ(blurred, x >= c.firstBlurred) << "pixel " << x << ", " << c.remaining << " passes left";
        }
    }
}

// Every pass reads one buffer and writes the other; the result always ends in the destination. What the
// second buffer holds at the end tells which buffer each pass wrote and whether a final copy was made.
TEST(ApplyRingBlur, BufferAlternationAndFinalCopy) {
    // Names which buffer the caller passes as the source: one of the two working buffers, or a
    // separate image.
    enum Source { Second, Destination, Third };
    constexpr int32_t kUntouched = -1;
    struct Case {
        Source source;
        // Chosen for the pass count it produces at spot size 500: 6 gives 3 passes, 5 gives 4 and
        // 64 gives none. The assertion on the outermost ring's count checks this before the table
        // is relied on.
        double sharpness;
        int32_t passes;
        int32_t secondHolds;  // pass whose result the second buffer holds at the end
    };
    const Case cases[] = {
        {Second, 6, 3, 2},                             // destination, second, destination: no final copy
        {Second, 5, 4, 4},                             // ..., second: copied into the destination
        {Destination, 6, 3, 3},                        // second, destination, second: copied
        {Destination, 5, 4, 3},     {Third, 6, 3, 2},  // odd: the first pass writes the destination
        {Third, 5, 4, 3},                              // even: the first pass writes the second buffer
        {Second, 64, 0, 0},         {Destination, 64, 0, kUntouched},
        {Third, 64, 0, kUntouched},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("source " + std::to_string(c.source) + ", " + std::to_string(c.passes) + " passes");
        TestHost host;
        const QVKImageHandle input = host.AddImage(1, 30, 30);
        // The three images differ in padding or row direction, so a pass or the final copy that
        // applied one buffer's stride to the other would misplace rows.
        const QVKImageHandle destination = host.AddImage(1, 30, 30, Layout{2});
        const QVKImageHandle second = host.AddImage(1, 30, 30, Layout{0, true});
        host.FillRandom(input, 11);
        host.FillRandom(destination, 12);
        host.FillRandom(second, 13);
        const QVKImageHandle source = c.source == Second ? second : c.source == Destination ? destination : input;
        // When the source is one of the working buffers, it first receives the input's pixels, so
        // every case blurs the same picture. Rows are copied one at a time because the layouts
        // differ. For a separate source the loop does not run.
        for (int32_t y = 0; source != input && y < 30; ++y)
            std::memcpy(host.Row(source, y), host.Row(input, y), 30);
        const Picture before = spotmodel::Read(host, input);
        // Read after the copy above, so that it holds what the second buffer contains when the
        // call starts.
        const Picture secondBefore = spotmodel::Read(host, second);

        const QVKSpotFilterAlgorithm algorithm = spotmodel::Algorithm(host, input, 500, c.sharpness);
        double thresholds[25], weights[25];
        int32_t counts[25];
        QVKSpotFilterAlgorithm::ComputeRingThresholds(30, 30, thresholds);
        algorithm.ComputePassCounts(counts);
        algorithm.ComputeCentreWeights(weights);
        ASSERT_EQ(counts[24], c.passes);
        // The model's picture after each number of passes: index 0 is the input and the last entry
        // the finished blur. This lets the table name the second buffer's content by pass number.
        const std::vector<Picture> states = spotmodel::BlurStates(before, 0, 0, thresholds, counts, weights);

        QVKProgressMeterSegment root(&host, 1);
        // With a shared source, two of these describe the same memory with the same stride, which
        // is the one form of sharing the call accepts.
        const auto d = BufferOf(host, destination), s = BufferOf(host, second), i = BufferOf(host, source);
        algorithm.ApplyRingBlur(d.data, d.rowBytes, s.data, s.rowBytes, i.data, i.rowBytes, thresholds, root);

        EXPECT_TRUE(spotmodel::Read(host, destination) == states.back());
        EXPECT_TRUE(spotmodel::Read(host, second) ==
                    (c.secondHolds == kUntouched ? secondBefore : states[c.secondHolds]));
        if (c.source == Third) {
            EXPECT_TRUE(spotmodel::Read(host, input) == before) << "a third source is only read";
        }
        // If two successive passes gave equal pictures, the check on the second buffer could not
        // tell which pass wrote it, and a wrong alternation would go unnoticed.
        if (c.passes > 1) {
            EXPECT_FALSE(states[c.passes] == states[c.passes - 1]) << "the case tells passes apart";
        }
        EXPECT_TRUE(host.PaddingIntact(destination) && host.PaddingIntact(second));
    }
}

// A weighted average of equal samples is that sample, whatever the weights, taps or number of
// passes. The quarter added before truncating matters here: a quotient a hair below 201 would
// otherwise be cut to 200, and repeated passes could darken the image step by step.
TEST(ApplyRingBlur, UniformImagesStayUniform) {
    for (int32_t model : {1, 3, 5, 6, 7, 8}) {
        SCOPED_TRACE("model " + std::to_string(model));
        TestHost host;
        const uint32_t value = qvktest::BitsPerChannel(model) == 16 ? 54321 : 201;
        const QVKImageHandle destination = host.AddImage(model, 9, 7, Layout{3, true});
        const QVKImageHandle second = host.AddImage(model, 9, 7, Layout{5});
        host.Fill(second, value);
        // With the centre at (4,3) the corners of the 9x7 image are 5 pixels away, so rings 0 to 5
        // occur, and with them rings that join at different passes as well as one that is just
        // carried along.
        const QVKSpotFilterAlgorithm algorithm = spotmodel::Algorithm(host, second, 20, 1, 4, 3);
        double thresholds[25];
        QVKSpotFilterAlgorithm::ComputeRingThresholds(9, 7, thresholds);
        QVKProgressMeterSegment root(&host, 1);
        const auto d = BufferOf(host, destination), s = BufferOf(host, second);
        // The second buffer is also the source, so its original samples are overwritten as soon as
        // a pass writes to it.
        algorithm.ApplyRingBlur(d.data, d.rowBytes, s.data, s.rowBytes, s.data, s.rowBytes, thresholds, root);
        for (int32_t y = 0; y < 7; ++y)
            for (int32_t x = 0; x < 9; ++x)
                for (int32_t c = 0; c < qvktest::Channels(model); ++c)
                    ASSERT_EQ(host.Sample(destination, x, y, c), value) << x << "," << y << " channel " << c;
        EXPECT_TRUE(host.PaddingIntact(destination) && host.PaddingIntact(second));
    }
}

// Each entry spoils one thing in a call or its algorithm and names the code expected. Sharpness
// 64.01 lies just past 64, which the alternation test uses as a valid value. NaN needs its own
// entry because it compares false with both ends of a range, so a test for too low or too high
// does not catch it.
TEST(ApplyRingBlur, Refusals) {
    using spotmodel::PhaseCall;
    spotmodel::ExpectRefusals(
        {
            {"no destination", [](PhaseCall& x, auto&) { x.destination = nullptr; }, 2},
            {"no second buffer", [](PhaseCall& x, auto&) { x.second = nullptr; }, 2},
            {"no source", [](PhaseCall& x, auto&) { x.source = nullptr; }, 2},
            {"destination stride", [](PhaseCall& x, auto&) { x.destinationRowBytes = 3; }, 2},
            {"second stride", [](PhaseCall& x, auto&) { x.secondRowBytes = -3; }, 2},
            {"source stride", [](PhaseCall& x, auto&) { x.sourceRowBytes = 0; }, 2},
            {"second buffer is the destination", [](PhaseCall& x, auto&) { x.second = x.destination; }, 2},
            {"source is the destination, other stride",
             [](PhaseCall& x, auto&) {
                 // Sharing memory is allowed only with an equal stride. With two strides the same
                 // bytes would be divided into rows in two ways, and a pass would read rows that
                 // do not match those written.
                 x.source = x.destination;
                 x.sourceRowBytes = 5;
             },
             2},
            {"source is the second buffer, other stride",
             [](PhaseCall& x, auto&) {
                 x.source = x.second;
                 // A negative stride walks the rows in the opposite direction, so even one of
                 // equal length would give a different picture of the same memory.
                 x.sourceRowBytes = -4;
             },
             2},
            {"empty image", [](PhaseCall&, auto& algorithm) { algorithm.height = 0; }, 2},
            {"sharpness 64.01", [](PhaseCall&, auto& algorithm) { algorithm.sharpness = 64.01; }, 2},
            {"spot size NaN",
             [](PhaseCall&, auto& algorithm) { algorithm.spotSize = std::numeric_limits<double>::quiet_NaN(); }, 2},
            {"thresholds missing", [](PhaseCall& x, auto&) { x.thresholds = nullptr; }, 2},
            {"thresholds not starting at 0", [](PhaseCall& x, auto&) { x.table[0] = 0.5; }, 2},
            {"12 bits", [](PhaseCall&, auto& algorithm) { algorithm.bitsPerChannel = 12; }, 2},
            {"five channels", [](PhaseCall&, auto& algorithm) { algorithm.channels = 5; }, 4},
        },
        [](const QVKSpotFilterAlgorithm& algorithm, const PhaseCall& x, QVKProgressMeterSegment& root) {
            algorithm.ApplyRingBlur(x.destination, x.destinationRowBytes, x.second, x.secondRowBytes, x.source,
                                    x.sourceRowBytes, x.thresholds, root);
        });
}

}  // namespace
