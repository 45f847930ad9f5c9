// The two-pass convolution of one tile, plain and mask-weighted, on buffers the test owns.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <vector>

#include "BlurModel.h"
#include "RaisedCode.h"
#include "TestHost.h"
#include "blur/BlurPlainKernels.h"
#include "blur/SeparableConvolution.h"

namespace {

using qvktest::RaisedCode;
using qvktest::TestHost;
using Rows = std::vector<std::vector<uint32_t>>;  // samples of each row, channels interleaved

// A tile buffer with its own stride; the padding after each row is a sentinel that must survive.
struct Buffer {
    // rowLength counts the bytes of the samples and rowBytes adds the padding: 9 samples of 2
    // bytes give 18 and 21. Members initialise in declaration order, so bytes has to stay after
    // rowBytes, which sizes it.
    int32_t rowBytes, rows, rowLength, bytesPerSample;
    std::vector<uint8_t> bytes;

    // With the default padding of 3 the stride of a 16-bit buffer is odd, so its second row starts
    // at an odd offset and the code under test meets unaligned samples.
    Buffer(int32_t samplesPerRow, int32_t rowCount, int32_t sampleBytes, int32_t padding = 3)
        : rowBytes(samplesPerRow * sampleBytes + padding),
          rows(rowCount),
          rowLength(samplesPerRow * sampleBytes),
          bytesPerSample(sampleBytes),
          bytes(static_cast<size_t>(rowBytes) * rowCount, 0xA5) {}
    uint8_t* data() { return bytes.data(); }
    // The index s counts samples, not pixels: channel c of pixel x is at s = x * channels + c.
    uint32_t Get(int32_t s, int32_t y) const {
        const uint8_t* at = bytes.data() + static_cast<size_t>(rowBytes) * y + s * bytesPerSample;
        if (bytesPerSample == 1) return *at;
        // Copied bytewise because a 16-bit sample may lie at an odd address, where reading through
        // a uint16_t pointer would be undefined.
        uint16_t v;
        std::memcpy(&v, at, 2);
        return v;
    }
    // Values are narrowed to the sample size without a check, so a caller has to keep them within
    // 255 or 65535.
    void Set(int32_t s, int32_t y, uint32_t value) {
        uint8_t* at = bytes.data() + static_cast<size_t>(rowBytes) * y + s * bytesPerSample;
        if (bytesPerSample == 1) {
            *at = static_cast<uint8_t>(value);
        } else {
            const uint16_t v = static_cast<uint16_t>(value);
            std::memcpy(at, &v, 2);
        }
    }
    // The first row sets the width, so rows must not be empty. A longer later row would spill into
    // the padding and beyond, a shorter one would keep sentinel bytes as samples.
    static Buffer From(const Rows& rows, int32_t sampleBytes) {
        Buffer b(static_cast<int32_t>(rows[0].size()), static_cast<int32_t>(rows.size()), sampleBytes);
        for (size_t y = 0; y < rows.size(); ++y)
            for (size_t s = 0; s < rows[y].size(); ++s)
                b.Set(static_cast<int32_t>(s), static_cast<int32_t>(y), rows[y][s]);
        return b;
    }
    // Drops the padding, so results of different strides compare equal when their samples do.
    Rows Samples() const {
        Rows out(rows, std::vector<uint32_t>(rowLength / bytesPerSample));
        for (int32_t y = 0; y < rows; ++y)
            for (int32_t s = 0; s < rowLength / bytesPerSample; ++s)
                out[y][s] = Get(s, y);
        return out;
    }
    // Looks only at the bytes behind each row's samples. A kernel that writes past the last sample
    // of a row is caught here, where a comparison of Samples() would miss it.
    bool PaddingIntact() const {
        for (int32_t y = 0; y < rows; ++y)
            for (int32_t b = rowLength; b < rowBytes; ++b)
                if (bytes[static_cast<size_t>(rowBytes) * y + b] != 0xA5) return false;
        return true;
    }
};

// The algorithm object of a request on a 1 x 1 source of `model`, with a Gaussian of `sigma`.
struct Tile {
    // The order of these three members matters: kernel receives the address of host, and algorithm
    // the addresses of both. They are built in this order and destroyed in reverse, so neither
    // pointer outlives its target.
    TestHost host;
    QVKGaussianKernel kernel;
    QVK1DConvolutionAlgorithm algorithm;
    int32_t channels, sampleBytes;

    Tile(int32_t model, float sigma, bool noEdgeRenormalise, int32_t kernelSize = 0)
        : kernel(&host, sigma, kernelSize, kernelSize / 2),
          algorithm(&host, &kernel, host.AddImage(model, 1, 1)),
          channels(qvktest::Channels(model)),
          sampleBytes(qvktest::BitsPerChannel(model) == 16 ? 2 : 1) {
        // Set after construction through the public field, before a test starts the first
        // convolution.
        algorithm.noEdgeRenormalise = noEdgeRenormalise;
    }
};

// The intermediate is kept beside the result because both passes round to whole samples, and a
// test can then tell which pass a deviation comes from.
struct PlainOutput {
    Rows intermediate, result;
};

// Runs the plain convolution on fresh buffers. Source sizes come from the rows, the width after
// division by the channel count; output pixel x is centred on source pixel x + xOffset, and
// likewise for y.
PlainOutput Convolve(Tile& t, const Rows& source, int32_t outputWidth, int32_t outputHeight, int32_t xOffset,
                     int32_t yOffset, const QVKProgressMeterSegment* progress = nullptr) {
    const int32_t sourceHeight = static_cast<int32_t>(source.size());
    const int32_t sourceWidth = static_cast<int32_t>(source[0].size()) / t.channels;
    Buffer in = Buffer::From(source, t.sampleBytes);
    // Output width by source height: the horizontal pass handles the source rows first, and the
    // vertical pass then needs them all to form the output rows.
    Buffer intermediate(outputWidth * t.channels, sourceHeight, t.sampleBytes);
    Buffer result(outputWidth * t.channels, outputHeight, t.sampleBytes);
    // The optional defers building a segment until it is known that the caller gave none, and
    // keeps it alive to the end of the function, past the call that uses it.
    std::optional<QVKProgressMeterSegment> quiet;
    if (progress == nullptr) progress = &quiet.emplace(&t.host, 1);
    t.algorithm.ConvolveTile(in.data(), in.rowBytes, intermediate.data(), intermediate.rowBytes, result.data(),
                             result.rowBytes, *progress, sourceWidth, sourceHeight, outputWidth, outputHeight, xOffset,
                             yOffset);
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and so does not
    // compile in a function that returns one.
    EXPECT_TRUE(intermediate.PaddingIntact() && result.PaddingIntact());
    return {intermediate.Samples(), result.Samples()};
}

struct MaskedOutput {
    Rows intermediate, intermediateMask, result, resultMask;
};

// Works as Convolve does, with a mask beside each colour buffer. A mask has one 8-bit sample per
// pixel whatever the colour format, so its widths are not multiplied by the channels.
MaskedOutput ConvolveMasked(Tile& t, const Rows& source, const Rows& mask, int32_t outputWidth, int32_t outputHeight,
                            int32_t xOffset, int32_t yOffset, const QVKProgressMeterSegment* progress = nullptr) {
    const int32_t sourceHeight = static_cast<int32_t>(source.size());
    const int32_t sourceWidth = static_cast<int32_t>(source[0].size()) / t.channels;
    Buffer in = Buffer::From(source, t.sampleBytes);
    Buffer inMask = Buffer::From(mask, 1);
    Buffer intermediate(outputWidth * t.channels, sourceHeight, t.sampleBytes);
    Buffer intermediateMask(outputWidth, sourceHeight, 1);
    Buffer result(outputWidth * t.channels, outputHeight, t.sampleBytes);
    Buffer resultMask(outputWidth, outputHeight, 1);
    std::optional<QVKProgressMeterSegment> quiet;
    if (progress == nullptr) progress = &quiet.emplace(&t.host, 1);
    t.algorithm.ConvolveTileMasked(in.data(), in.rowBytes, inMask.data(), inMask.rowBytes, intermediate.data(),
                                   intermediate.rowBytes, intermediateMask.data(), intermediateMask.rowBytes,
                                   result.data(), result.rowBytes, resultMask.data(), resultMask.rowBytes, *progress,
                                   sourceWidth, sourceHeight, outputWidth, outputHeight, xOffset, yOffset);
    EXPECT_TRUE(intermediate.PaddingIntact() && intermediateMask.PaddingIntact() && result.PaddingIntact() &&
                resultMask.PaddingIntact());
    return {intermediate.Samples(), intermediateMask.Samples(), result.Samples(), resultMask.Samples()};
}

Rows Constant(int32_t samplesPerRow, int32_t rows, uint32_t value) {
    return Rows(rows, std::vector<uint32_t>(samplesPerRow, value));
}

// A 9 x 9 field of `background` with `centre` in the middle.
Rows Spot(uint32_t background, uint32_t centre) {
    Rows rows = Constant(9, 9, background);
    // The field has one sample per pixel, so it serves as a one-channel image or as a mask, with
    // the spot at x = 4, y = 4.
    rows[4][4] = centre;
    return rows;
}

// The documented 5 x 5 footprint of an impulse of 255 (sigma 1), placed in a 9 x 9 field of zeros.
Rows ImpulseFootprint() {
    // Follows from the row 1 14 62 102 62 14 1 of the first pass, weighted down the columns by
    // about 0.399, 0.242, 0.054 and 0.004 and rounded again. The centre is 102 * 0.399 = 40.7, so
    // 41; two rows away it is 102 * 0.054 = 5.5, so 6; three rows away 0.45 becomes 0.
    const uint32_t block[5][5] = {
        {1, 3, 6, 3, 1}, {3, 15, 25, 15, 3}, {6, 25, 41, 25, 6}, {3, 15, 25, 15, 3}, {1, 3, 6, 3, 1}};
    Rows rows = Constant(9, 9, 0);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x)
            rows[y + 2][x + 2] = block[y][x];
    return rows;
}

using Row = std::vector<uint32_t>;

TEST(ConvolveTile, ImpulseSpreadsOverFiveByFive) {
    Tile t(1, 1.0f, false);
    const PlainOutput out = Convolve(t, Spot(0, 255), 9, 9, 0, 0);
    // The first pass alone still spans seven samples: the outermost weight gives 255 * 0.0044 =
    // 1.13, so 1. In the second pass that 1 shrinks to 0.4 and vanishes, which leaves five.
    EXPECT_EQ(out.intermediate[4], (Row{0, 1, 14, 62, 102, 62, 14, 1, 0}));
    EXPECT_EQ(out.result, ImpulseFootprint()) << "values under one half become 0";
}

TEST(ConvolveTile, ConstantWithoutRenormalisingFadesAtTheEdges) {
    Tile t(1, 1.0f, true);
    const PlainOutput out = Convolve(t, Constant(10, 10, 200), 10, 10, 0, 0);
    // At the first sample only the centre and one side of the kernel meet the source, a weight of
    // about 0.70, so 200 * 0.70 = 140. One sample further in it is 0.94, giving 188, and from the
    // fourth on the kernel fits.
    const Row edgeFaded{140, 188, 199, 200, 200, 200, 200, 199, 188, 140};
    for (const Row& row : out.intermediate)
        EXPECT_EQ(row, edgeFaded);
    // The top row fades a second time, vertically: 140 * 0.70 = 98 in the corner and 200 * 0.70 =
    // 140 in the middle.
    EXPECT_EQ(out.result[0], (Row{98, 132, 139, 140, 140, 140, 140, 139, 132, 98}));
    // Rows 3 to 6 of 10 have three source rows on both sides, so the vertical pass leaves the
    // first pass's values as they are.
    for (int y = 3; y <= 6; ++y)
        EXPECT_EQ(out.result[y], edgeFaded) << "row " << y;
}

TEST(ConvolveTile, ConstantStaysConstantAndUnreachedSamplesAreZero) {
    // A 5 x 4 source of 3 channels under a 13 x 12 output starting 4 pixels before it: the outermost output
    // column and row on each side lie beyond the kernel's reach of 3.
    for (bool noEdgeRenormalise : {false, true}) {
        SCOPED_TRACE(noEdgeRenormalise ? "noEdgeRenormalise" : "renormalise");
        Tile t(3, 1.0f, noEdgeRenormalise);
        // Output column x is centred on source column x - 4. Column 1 sits at -3 and just reaches
        // source column 0, column 11 sits at 7 and just reaches 4; columns 0 and 12 reach nothing.
        // Rows work the same with a height of 4, where row 10 is the last to reach.
        const PlainOutput out = Convolve(t, Constant(15, 4, 77), 13, 12, -4, -4);
        for (int32_t y = 0; y < 12; ++y) {
            for (int32_t s = 0; s < 39; ++s) {
                const int32_t x = s / 3;
                const bool reached = x >= 1 && x <= 11 && y >= 1 && y <= 10;
                if (!reached) {
                    // The buffers start out as 0xA5 bytes, so a 0 here has been written by the
                    // convolution and is not just left over.
                    EXPECT_EQ(out.result[y][s], 0u) << x << "," << y;
                } else if (!noEdgeRenormalise) {
                    // Even where a single outer weight of 0.004 meets the source, dividing by the
                    // weight met restores 77. Without renormalising the value is a partial sum,
                    // which this test leaves unchecked.
                    EXPECT_EQ(out.result[y][s], 77u) << x << "," << y;
                }
            }
        }
    }
}

// Rounded weights may add up to slightly more than 1. A sum that passed 65535 and was cut to 16
// bits would turn white into 0, so full scale is the value to test.
TEST(ConvolveTile, SixteenBitFullScaleStaysFull) {
    Tile t(8, 1.7f, false);
    const PlainOutput out = Convolve(t, Constant(4 * 6, 5, 65535), 6, 5, 0, 0);
    EXPECT_EQ(out.result, Constant(4 * 6, 5, 65535));
}

TEST(ConvolveTile, StepsOncePerRowAndSampleColumn) {
    // 3 channels, a 262 x 262 source tile and a 256 x 256 result: 262 + 3 x 256 = 1030 steps. A full scale
    // of 1030 over a one-step root makes every step a report.
    Tile t(3, 1.0f, false);
    t.host.EnableProgress(1030);
    QVKProgressMeterSegment root(&t.host, 1);
    // The offset of 3 equals the kernel's reach, so the 256 output pixels find their whole
    // neighbourhood inside the 262 of the source.
    Convolve(t, Constant(3 * 262, 262, 9), 256, 256, 3, 3, &root);
    const std::vector<int32_t> reports = t.host.ProgressReports();
    // Fatal on a mismatch, because the loop below indexes up to 1030. The count is one above the
    // number of steps because the reports start with 0.
    ASSERT_EQ(reports.size(), 1031u);
    for (int32_t i = 0; i <= 1030; ++i)
        EXPECT_EQ(reports[i], i);
}

TEST(ConvolveTileMasked, StepsOncePerRowAndPixelColumn) {
    Tile t(3, 1.0f, false);
    t.host.EnableProgress(15);
    QVKProgressMeterSegment root(&t.host, 1);
    // The masked pass handles the channels of a pixel together, hence 7 + 8 = 15 steps; counted
    // per sample column as in the plain one it would be 7 + 3 * 8 = 31.
    ConvolveMasked(t, Constant(3 * 10, 7, 9), Constant(10, 7, 255), 8, 5, 1, 1, &root);
    EXPECT_EQ(t.host.ProgressReports(), (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}))
        << "7 rows + 8 columns, the channels not counted";
}

TEST(ConvolveTileMasked, OpaqueCentreOnTransparentField) {
    Tile t(1, 1.0f, false);
    const MaskedOutput out = ConvolveMasked(t, Spot(50, 200), Spot(0, 255), 9, 9, 0, 0);
    EXPECT_EQ(out.intermediateMask[4], (Row{0, 1, 14, 62, 102, 62, 14, 1, 0}));
    // Colour is the sum of weight * mask * colour divided by the sum of weight * mask. Only the
    // centre has a mask above 0, so the quotient is 200 wherever the kernel reaches it, even where
    // the mask has faded to 1.
    EXPECT_EQ(out.intermediate[4], (Row{0, 200, 200, 200, 200, 200, 200, 200, 0}));
    const Rows footprint = ImpulseFootprint();
    EXPECT_EQ(out.resultMask, footprint);
    // Where the mask rounds to 0 the colour has to be 0 too, although the exact sum is still
    // positive: at x = 1, y = 4 the mask is 1 * 0.4.
    for (int32_t y = 0; y < 9; ++y)
        for (int32_t x = 0; x < 9; ++x)
            EXPECT_EQ(out.result[y][x], footprint[y][x] != 0 ? 200u : 0u) << "the transparent 50 never shows";
}

TEST(ConvolveTileMasked, MoreOpaqueSideDominates) {
    const Rows colour{{100, 100, 100, 100, 200, 200, 200, 200, 200}};
    const Rows mask{{255, 255, 255, 255, 51, 51, 51, 51, 51}};
    Tile t(1, 1.0f, false);
    const MaskedOutput out = ConvolveMasked(t, colour, mask, 9, 1, 0, 0);
    // For x = 4 the left side has a weight of 0.30 and the right side 0.70: 255 * 0.30 + 51 * 0.70
    // = 112. The source has a single row, so the renormalised vertical pass changes nothing.
    EXPECT_EQ(out.resultMask[0], (Row{255, 254, 243, 194, 112, 63, 52, 51, 51}));
    // At x = 4 the mask shares are 76.6 from the left and 35.7 from the right, so the colour is
    // (100 * 76.6 + 200 * 35.7) / 112.3 = 132, pulled towards the more opaque 100.
    EXPECT_EQ(out.result[0], (Row{100, 100, 101, 108, 132, 176, 198, 200, 200}));
    Tile plain(1, 1.0f, false);
    // The same step without a mask gives 100 * 0.30 + 200 * 0.70 = 170 at x = 4, which shows how
    // far the mask moved the result.
    EXPECT_EQ(Convolve(plain, colour, 9, 1, 0, 0).result[0], (Row{100, 100, 106, 130, 170, 194, 200, 200, 200}));
}

TEST(ConvolveTileMasked, OpaqueFieldWithoutRenormalisingFadesOnlyTheMask) {
    Tile t(1, 1.0f, true);
    const MaskedOutput out = ConvolveMasked(t, Constant(9, 9, 200), Constant(9, 9, 255), 9, 9, 0, 0);
    // The corner fades in both passes: 255 * 0.70 = 178, then 178 * 0.70 = 125. The colour stays
    // at 200 because its divisor, the mask sum, shrinks along with it.
    const Row first{125, 168, 178, 178, 178, 178, 178, 168, 125};
    const Row second{168, 226, 239, 240, 240, 240, 239, 226, 168};
    const Row third{177, 239, 253, 254, 254, 254, 253, 239, 177};
    const Row middle{178, 240, 254, 255, 255, 255, 254, 240, 178};
    EXPECT_EQ(out.resultMask, (Rows{first, second, third, middle, middle, middle, third, second, first}));
    EXPECT_EQ(out.result, Constant(9, 9, 200));

    // With renormalising the mask is also divided by the weight that met the source, so the border
    // keeps 255.
    Tile renormalised(1, 1.0f, false);
    EXPECT_EQ(ConvolveMasked(renormalised, Constant(9, 9, 200), Constant(9, 9, 255), 9, 9, 0, 0).resultMask,
              Constant(9, 9, 255));
}

TEST(ConvolveTileMasked, TransparentFieldGivesNothing) {
    Tile t(5, 1.0f, false);
    const MaskedOutput out = ConvolveMasked(t, Constant(4 * 9, 6, 99), Constant(9, 6, 0), 7, 4, 1, 1);
    // With a mask sum of 0 there is nothing to divide by. The pixel has to come out as 0, neither
    // the source's 99 nor the 0xA5 bytes the buffer started with.
    EXPECT_EQ(out.result, Constant(4 * 7, 4, 0));
    EXPECT_EQ(out.resultMask, Constant(7, 4, 0));
}

TEST(ConvolveTileMasked, SixteenBitColourClampsAtFullScaleAndMaskAt255) {
    Tile t(7, 1.0f, false);
    const MaskedOutput out = ConvolveMasked(t, Constant(3 * 6, 6, 65535), Constant(6, 6, 255), 6, 6, 0, 0);
    // Weighting and dividing again must not round past the top value, in 16 bits for the colour
    // and in 8 bits for the mask.
    EXPECT_EQ(out.result, Constant(3 * 6, 6, 65535));
    EXPECT_EQ(out.resultMask, Constant(6, 6, 255));
}

TEST(ConvolveTileMasked, SingleOpaquePixelSpreadsItsColourUnchanged) {
    Tile t(3, 2.0f, false);
    Rows colour = Constant(3 * 9, 9, 10);
    // Samples 12 to 14 of the row are the three channels of pixel x = 4, the pixel that Spot makes
    // opaque in the mask below.
    colour[4][12] = 31;
    colour[4][13] = 250;
    colour[4][14] = 7;
    const MaskedOutput out = ConvolveMasked(t, colour, Spot(0, 255), 9, 9, 0, 0);
    int32_t covered = 0;
    for (int32_t y = 0; y < 9; ++y)
        for (int32_t x = 0; x < 9; ++x) {
            const Row pixel(out.result[y].begin() + 3 * x, out.result[y].begin() + 3 * x + 3);
            if (out.resultMask[y][x] == 0) {
                EXPECT_EQ(pixel, (Row{0, 0, 0}));
            } else {
                ++covered;
                EXPECT_EQ(pixel, (Row{31, 250, 7}));
            }
        }
    // Without this the loop would also pass on an entirely empty result. More than 9 pixels means
    // the colour spread beyond a 3 x 3 block.
    EXPECT_GT(covered, 9);
}

// The kernel functions on their own, for every channel count they accept (the colour models have no two
// channel one), against the model.
TEST(PixelKernels, MatchTheModelForOneToFourChannels) {
    TestHost host;
    const QVKGaussianKernel kernel(&host, 1.3f, 0, 0);
    // The model takes a copy of the kernel's own weights, so a mismatch points to the convolution
    // arithmetic and not to how the weights were computed.
    const qvktest::ModelKernel model{std::vector<float>(kernel.weights.get(), kernel.weights.get() + kernel.size),
                                     kernel.firstOffset};
    for (int32_t channels = 1; channels <= 4; ++channels) {
        for (bool sixteen : {false, true}) {
            for (bool noEdgeRenormalise : {false, true}) {
                // The two flags fill the values 0 to 3 below the factor of 4, so no two
                // combinations share a seed: 3 channels, 16-bit, renormalised gives 12 + 2 + 0 =
                // 14.
                const uint32_t seed = static_cast<uint32_t>(channels * 4 + sixteen * 2 + noEdgeRenormalise);
                SCOPED_TRACE(testing::Message() << "channels " << channels << (sixteen ? " 16-bit" : " 8-bit")
                                                << " noEdge " << noEdgeRenormalise << " seed " << seed);
                // The standard fixes the output sequence of mt19937 but not that of the
                // distributions. Plain remainders therefore give the same data on every platform,
                // and a failing seed can be repeated.
                std::mt19937 random(seed);
                // The 14 outputs are centred on source pixels -2 to 11, while the source has 0 to
                // 10, so the row covers centres outside both ends as well as clipped and inner
                // ones.
                const int32_t width = 11, outputWidth = 14, xOffset = -2;
                const qvk::SampleType type = sixteen ? qvk::SampleType::k16Bit : qvk::SampleType::k8Bit;
                const uint32_t maximum = sixteen ? 65535 : 255;
                Rows colourRows{Row(width * channels)};
                Rows maskRows{Row(width)};
                for (uint32_t& s : colourRows[0])
                    s = random() % (maximum + 1);
                // About a third of the mask is forced to 0, since a plain random byte would seldom
                // give the transparent pixels that must not contribute.
                for (uint32_t& m : maskRows[0])
                    m = random() % 3 == 0 ? 0 : random() % 256;
                Buffer colour = Buffer::From(colourRows, sixteen ? 2 : 1);
                Buffer mask = Buffer::From(maskRows, 1);

                const float top = static_cast<float>(maximum);
                const auto colourAt = [&](int32_t x, int32_t c) { return colourRows[0][x * channels + c]; };
                const auto maskAt = [&](int32_t x, int32_t) { return maskRows[0][x]; };
                // Plain samples are appended one by one, while the masked rows start as zeros and
                // keep them wherever the model reports that a pixel was not reached.
                Row expectedPlain, expectedColour(outputWidth * channels, 0), expectedMask(outputWidth, 0);
                for (int32_t x = 0; x < outputWidth; ++x) {
                    for (int32_t c = 0; c < channels; ++c)
                        expectedPlain.push_back(qvktest::ModelSample(colourAt, c, x + xOffset, 0, width - 1, model, top,
                                                                     noEdgeRenormalise));
                    Row pixel;
                    uint32_t maskValue = 0;
                    if (qvktest::ModelMaskedPixel(colourAt, maskAt, channels, x + xOffset, 0, width - 1, model, top,
                                                  noEdgeRenormalise, pixel, maskValue)) {
                        expectedMask[x] = maskValue;
                        std::copy(pixel.begin(), pixel.end(), expectedColour.begin() + x * channels);
                    }
                }

                // Not cleared, unlike the masked buffers below: the plain kernel has to write each
                // output sample itself, zeros included, or sentinel bytes show up in the
                // comparison.
                Buffer plain(outputWidth * channels, 1, sixteen ? 2 : 1);
                const qvk::Taps taps{kernel.weights.get(), kernel.size, kernel.firstOffset};
                qvk::ConvolveRow(colour.data(), width, plain.data(), outputWidth, xOffset, channels, type, taps,
                                 noEdgeRenormalise);
                EXPECT_EQ(plain.Samples()[0], expectedPlain);

                // The masked kernel writes only reached pixels: the caller clears.
                Buffer masked(outputWidth * channels, 1, sixteen ? 2 : 1);
                Buffer maskedMask(outputWidth, 1, 1);
                // Clears the padding along with the samples, so PaddingIntact() cannot be used on
                // these two buffers.
                std::fill(masked.bytes.begin(), masked.bytes.end(), 0);
                std::fill(maskedMask.bytes.begin(), maskedMask.bytes.end(), 0);
                qvk::ConvolveRowMasked(colour.data(), mask.data(), width, masked.data(), maskedMask.data(), outputWidth,
                                       xOffset, channels, type, taps, noEdgeRenormalise);
                EXPECT_EQ(masked.Samples()[0], expectedColour);
                EXPECT_EQ(maskedMask.Samples()[0], expectedMask);
            }
        }
    }
}

// Every argument of a tile convolution; the defaults are valid for a 6 x 5 source and a 4 x 3 output of
// three 8-bit channels, all buffers inside one pool.
struct TileArguments {
    // Has to be the first member, since the pointers below are initialised from it. They would
    // still point into the old pool after a copy, so the cases change an object in place by
    // reference.
    std::vector<uint8_t> pool = std::vector<uint8_t>(4096, 0xA5);
    int32_t model = 3;
    // The buffers start 512 bytes apart and the largest takes 5 * 18 = 90, so the defaults do not
    // overlap.
    uint8_t* source = pool.data();
    uint8_t* sourceMask = pool.data() + 512;
    uint8_t* intermediate = pool.data() + 1024;
    uint8_t* intermediateMask = pool.data() + 1536;
    uint8_t* result = pool.data() + 2048;
    uint8_t* resultMask = pool.data() + 2560;
    // Strides are the exact minimum, 6 pixels * 3 channels = 18 for the source and 4 * 3 = 12 for
    // the output, so one byte less is enough to make a case invalid.
    int32_t sourceRowBytes = 18, sourceMaskRowBytes = 6, intermediateRowBytes = 12, intermediateMaskRowBytes = 4;
    int32_t resultRowBytes = 12, resultMaskRowBytes = 4;
    int32_t sourceWidth = 6, sourceHeight = 5, outputWidth = 4, outputHeight = 3;
};

TEST(ConvolveTile, RefusedPreconditionsTouchNothing) {
    struct Case {
        const char* name;
        std::function<void(TileArguments&)> change;
        // Marks changes to mask arguments. The plain call does not take them, so for it the
        // arguments would still be valid and it would run and write.
        bool maskedOnly;
    };
    // A case breaks one precondition and leaves the other defaults valid. The negative stride
    // starts at the last row, 4 * 18 bytes in, and steps back 17 bytes for rows of 18, so
    // neighbouring rows would share a byte.
    const Case cases[] = {
        {"null source", [](TileArguments& a) { a.source = nullptr; }, false},
        {"null intermediate", [](TileArguments& a) { a.intermediate = nullptr; }, false},
        {"null result", [](TileArguments& a) { a.result = nullptr; }, false},
        {"source stride short", [](TileArguments& a) { a.sourceRowBytes = 17; }, false},
        {"intermediate stride short", [](TileArguments& a) { a.intermediateRowBytes = 11; }, false},
        {"result stride short", [](TileArguments& a) { a.resultRowBytes = 11; }, false},
        {"negative stride overlapping rows", [](TileArguments& a) { a.source += 4 * 18, a.sourceRowBytes = -17; },
         false},
        {"zero source width", [](TileArguments& a) { a.sourceWidth = 0; }, false},
        {"zero source height", [](TileArguments& a) { a.sourceHeight = 0; }, false},
        {"zero output width", [](TileArguments& a) { a.outputWidth = 0; }, false},
        {"negative output height", [](TileArguments& a) { a.outputHeight = -1; }, false},
        {"one-bit samples", [](TileArguments& a) { a.model = 0; }, false},
        {"null source mask", [](TileArguments& a) { a.sourceMask = nullptr; }, true},
        {"null intermediate mask", [](TileArguments& a) { a.intermediateMask = nullptr; }, true},
        {"null result mask", [](TileArguments& a) { a.resultMask = nullptr; }, true},
        {"source mask stride short", [](TileArguments& a) { a.sourceMaskRowBytes = 5; }, true},
        {"intermediate mask stride short", [](TileArguments& a) { a.intermediateMaskRowBytes = 3; }, true},
        {"result mask stride short", [](TileArguments& a) { a.resultMaskRowBytes = 3; }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TileArguments a;
        // Applied before the Tile is built, because a case may change the model that its
        // constructor takes.
        c.change(a);
        Tile t(a.model, 1.0f, false);
        t.host.EnableProgress(10);
        QVKProgressMeterSegment root(&t.host, 1);
        // Drops whatever the setup above has logged, so the check for an empty log at the end
        // covers the refused calls alone.
        t.host.ClearLog();
        if (!c.maskedOnly) {
            EXPECT_EQ(RaisedCode([&] {
                          t.algorithm.ConvolveTile(a.source, a.sourceRowBytes, a.intermediate, a.intermediateRowBytes,
                                                   a.result, a.resultRowBytes, root, a.sourceWidth, a.sourceHeight,
                                                   a.outputWidth, a.outputHeight, 0, 0);
                      }),
                      2);
        }
        // Runs for all cases, since the masked call takes the plain arguments too and has to
        // refuse them with the same code.
        EXPECT_EQ(RaisedCode([&] {
                      t.algorithm.ConvolveTileMasked(a.source, a.sourceRowBytes, a.sourceMask, a.sourceMaskRowBytes,
                                                     a.intermediate, a.intermediateRowBytes, a.intermediateMask,
                                                     a.intermediateMaskRowBytes, a.result, a.resultRowBytes,
                                                     a.resultMask, a.resultMaskRowBytes, root, a.sourceWidth,
                                                     a.sourceHeight, a.outputWidth, a.outputHeight, 0, 0);
                  }),
                  2);
        // Compares the whole pool, gaps between the buffers included, once after both calls: a
        // refusal has to come before the first write, be it only a cleared output.
        EXPECT_EQ(a.pool, std::vector<uint8_t>(4096, 0xA5));
        EXPECT_TRUE(t.host.Calls().empty()) << "nothing reported";
    }
}

}  // namespace
