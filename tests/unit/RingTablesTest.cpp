// Ring geometry and the per-ring tables: their documented values, the ring lookup and the walk's hints.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "RaisedCode.h"
#include "SpotFilterModel.h"

namespace {

using qvktest::RaisedCode;
using qvktest::TestHost;
using Algo = QVKSpotFilterAlgorithm;
// Pins the geometry that divides an image into 25 rings around a centre, and the tables that give
// each ring its blur passes, centre weight, brightness factor and 3 x 3 kernel. Squared distances
// go through a threshold table to a ring number, and that number indexes the other tables. Static
// builders are called directly, while pass counts and centre weights come from an algorithm object
// built on a 1 x 1 host image. The ring walk is compared with the model's full search, and refused
// input must raise code 2.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Entry k is the squared distance at which ring k begins: k times the ring width, squared, where
// the width is the longer side divided by 50 but at least one pixel. For 640 x 480 that is 640 /
// 50 = 12.8, so entry 1 is 12.8 * 12.8 = 163.84. The table starts at -1, a value no threshold can
// have, so an entry left unwritten fails its comparison.
std::vector<double> Thresholds(int32_t width, int32_t height) {
    std::vector<double> table(25, -1.0);
    Algo::ComputeRingThresholds(width, height, table.data());
    return table;
}

TEST(RingThresholds, DocumentedSizes) {
    const std::vector<double> vga = Thresholds(640, 480);  // rings 12.8 pixels wide
    EXPECT_EQ(vga[0], 0.0);
    EXPECT_DOUBLE_EQ(vga[1], 163.84);
    EXPECT_DOUBLE_EQ(vga[2], 655.36);
    EXPECT_DOUBLE_EQ(vga[3], 1474.56);
    EXPECT_DOUBLE_EQ(vga[24], 94371.84);

    // A width of 20 and its squares are exact in a double, so these compare with EXPECT_EQ; 12.8
    // and 1.02 have no exact binary form and need EXPECT_DOUBLE_EQ.
    const std::vector<double> wide = Thresholds(1000, 200);  // 20 pixels, exact
    EXPECT_EQ(wide[1], 400.0);
    EXPECT_EQ(wide[2], 1600.0);
    EXPECT_EQ(wide[3], 3600.0);
    EXPECT_EQ(wide[24], 230400.0);

    const std::vector<double> fifty = Thresholds(50, 17);  // a side of 50 or less: one pixel, squares exactly
    const std::vector<double> tiny = Thresholds(1, 1);
    for (int32_t k = 0; k < 25; ++k) {
        EXPECT_EQ(fifty[k], double(k * k)) << k;
        EXPECT_EQ(tiny[k], double(k * k)) << k;
    }

    // Here the height is the longer side: 51 / 50 = 1.02, just past the one-pixel minimum.
    const std::vector<double> fiftyOne = Thresholds(3, 51);  // 1.02 pixels
    EXPECT_DOUBLE_EQ(fiftyOne[1], 1.0404);
    EXPECT_DOUBLE_EQ(fiftyOne[24], 599.2704);
}

TEST(FindRing, BandsAndHints) {
    const std::vector<double> t = Thresholds(50, 50);  // ring k from k to k + 1 pixels
    struct Case {
        double squared;
        int32_t hint, expected;
    };
    // A hint from 0 to 24 moves the answer by at most one ring, so it is right only when the true
    // ring is the hint or its neighbour: 81 lies in ring 9, yet hint 5 yields 6. Hints outside
    // that range, such as -1, 25 or INT32_MIN, search the whole table. Ring 24 has no outer edge,
    // so 1e300 still lands there.
    const Case cases[] = {
        {0, -1, 0},    {0.99, -1, 0},      {1, -1, 1},      {8.99, -1, 2},    {9, -1, 3},  // exactly k widths: ring k
        {25, -1, 5},   {575.99, -1, 23},   {576, -1, 24},   {1e300, -1, 24},  {81, 25, 9},
        {81, 1000, 9}, {81, INT32_MIN, 9},                                                 // full searches
        {81, 5, 6},    {16, 5, 4},         {25, 5, 5},      {35.99, 5, 5},    {36, 5, 6},  // one ring from the hint
        {0, 0, 0},     {1, 0, 1},          {1e300, 24, 24}, {575.99, 24, 23}, {0, 1, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Algo::FindRing(c.squared, t.data(), c.hint), c.expected) << c.squared << " hint " << c.hint;
    }
    EXPECT_EQ(Algo::FindRing(qvk::SquaredDistance(3, 4, 0, 0), t.data(), -1), 5) << "3-4-5: exactly 5 widths";
    // Rings are 20 pixels wide here, and 1600 is 40 squared, exactly two widths. The temporary
    // table lives until the full expression ends, so its pointer stays valid during the call.
    EXPECT_EQ(Algo::FindRing(1600, Thresholds(1000, 200).data(), -1), 2);
}

TEST(FindRing, Refusals) {
    std::vector<double> t = Thresholds(50, 50);
    EXPECT_EQ(RaisedCode([&] { Algo::FindRing(-1, t.data(), -1); }), 2);
    EXPECT_EQ(RaisedCode([&] { Algo::FindRing(kNaN, t.data(), 3); }), 2);
    EXPECT_EQ(RaisedCode([&] { Algo::FindRing(4, nullptr, -1); }), 2);
    // Entry 0 must be exactly zero; even a tiny positive start is refused. This comes last because
    // it spoils the table for the other checks.
    t[0] = 1e-300;
    EXPECT_EQ(RaisedCode([&] { Algo::FindRing(4, t.data(), -1); }), 2);
}

// The walk hints every lookup with the ring before; that must always find the ring a full search finds,
// for ring widths of one pixel, of just above one and of many, and for centres anywhere.
TEST(RingWalk, HintedLookupsEqualFullSearches) {
    struct Case {
        int32_t width, height, centreX, centreY;
    };
    const Case cases[] = {
        {7, 5, 0, 0},
        {7, 5, 3, 2},
        {51, 40, 25, 20},
        {51, 40, -30, 70},
        {640, 40, 320, 240},
        {640, 40, -9, 17},
        {30, 30, INT32_MIN, INT32_MAX},
        {30, 30, INT32_MAX, INT32_MIN},
        {60, 12, 1000, -1000},
        {2, 60, 1, 59},
    };
    for (const Case& c : cases) {
        const std::vector<double> t = Thresholds(c.width, c.height);
        const qvk::SpotImageShape shape{c.width, c.height, 1, 8, 1, c.centreX, c.centreY};
        // With no ring before it, the first row has to start without a hint.
        int32_t rowRing = qvk::kNoRingHint;
        int32_t mismatches = 0;
        for (int32_t y = 0; y < c.height; ++y) {
            // rowRing passes from row to row and gives each row its starting hint. Carrying the
            // ring over from the end of the previous row would not do, since the jump back to x =
            // 0 can cross many rings.
            rowRing = qvk::RowRing(y, rowRing, shape, t.data());
            int32_t ring = rowRing;
            for (int32_t x = 0; x < c.width; ++x) {
                // One step to the next pixel changes the distance by at most one pixel and no ring
                // is narrower than that, so the ring changes by at most one and the previous ring
                // is a sufficient hint.
                ring = qvk::RingOfSquaredDistance(qvk::SquaredDistance(x, y, c.centreX, c.centreY), t.data(), ring);
                // Mismatches are counted so that a broken walk reports once per case instead of
                // once per pixel.
                mismatches += ring != spotmodel::Ring(x, y, c.centreX, c.centreY, t.data());
            }
        }
        EXPECT_EQ(mismatches, 0) << c.width << "x" << c.height << " centre " << c.centreX << "," << c.centreY;
    }
}

// The differences reach 2^31, which overflows int32_t, and the sum of two such squares is 2^63,
// one more than int64_t can hold. Powers of two are exact in a double, hence the exact
// comparisons.
TEST(SquaredDistance, NoCentreOverflows) {
    EXPECT_EQ(qvk::SquaredDistance(0, 0, INT32_MIN, 0), 4611686018427387904.0);          // 2^62
    EXPECT_EQ(qvk::SquaredDistance(0, 0, INT32_MIN, INT32_MIN), 9223372036854775808.0);  // 2^63
    EXPECT_EQ(qvk::SquaredDistance(INT32_MAX, 0, -1, 0), 4611686018427387904.0);
    EXPECT_EQ(qvk::SquaredDistance(10, 0, INT32_MIN + 5, 0), 2147483653.0 * 2147483653.0) << "2^31 + 5 does not wrap";
}

TEST(PassCounts, DocumentedRows) {
    struct Row {
        double spotSize, sharpness;
        std::vector<int32_t> counts;
    };
    std::vector<int32_t> fifties(22, 50), zeros(25, 0);
    // Lists rings 0 to 17; the resize below adds 50 for rings 18 to 24 and leaves the listed
    // counts alone.
    std::vector<int32_t> sharpest{0, 0, 0, 1, 2, 3, 5, 7, 10, 12, 15, 18, 22, 26, 30, 35, 40, 45};
    sharpest.resize(25, 50);
    std::vector<int32_t> strongest{0, 10, 40};
    strongest.insert(strongest.end(), fifties.begin(), fifties.end());
    // In each row the counts never fall from one ring to the next, so the last entry is the
    // largest. The model's BlurStates relies on this when it takes entry 24 as the total number of
    // passes.
    const Row rows[] = {
        {20, 1, strongest},
        {20, 64, sharpest},
        {260, 1, {0, 0, 0, 0, 1, 1, 2, 3, 4, 6, 7, 9, 11, 13, 15, 17, 19, 22, 25, 28, 31, 34, 37, 41, 44}},
        {500, 1, {0, 0, 0, 0, 0, 0, 1, 1, 2, 3, 3, 4, 5, 6, 7, 8, 10, 11, 12, 14, 15, 17, 18, 20, 22}},
        {500, 64, zeros},
    };
    TestHost host;
    const QVKImageHandle source = host.AddImage(1, 1, 1);
    for (const Row& row : rows) {
        std::vector<int32_t> counts(25, -1);
        spotmodel::Algorithm(host, source, row.spotSize, row.sharpness).ComputePassCounts(counts.data());
        EXPECT_EQ(counts, row.counts) << row.spotSize << ", " << row.sharpness;
    }
}

// At sharpness 1 the expected values fit k^1.5 / spotSize: ring 4 at spot size 20 gives 8 / 20 =
// 0.4, and ring 1 at 500 gives 1 / 500 = 0.002. The tolerance of 5e-7 is half a unit in the last
// of the six decimals written.
TEST(CentreWeights, DocumentedRows) {
    TestHost host;
    const QVKImageHandle source = host.AddImage(1, 1, 1);
    double w[25];
    spotmodel::Algorithm(host, source, 20, 1).ComputeCentreWeights(w);
    EXPECT_EQ(w[0], 0.0);
    EXPECT_DOUBLE_EQ(w[1], 0.05);
    EXPECT_NEAR(w[2], 0.141421, 5e-7);
    EXPECT_NEAR(w[3], 0.259808, 5e-7);
    EXPECT_DOUBLE_EQ(w[4], 0.4);
    EXPECT_NEAR(w[24], 5.878775, 5e-7);
    spotmodel::Algorithm(host, source, 500, 1).ComputeCentreWeights(w);
    EXPECT_DOUBLE_EQ(w[1], 0.002);
    EXPECT_NEAR(w[24], 0.235151, 5e-7);
    for (int32_t k = 1; k < 25; ++k)
        EXPECT_GT(w[k], 0.0) << k;
}

// The expected values fit a power of the ring number: at darkening 100, ring 24 has 24^(-1/28) =
// 0.892702, at 50 it has 24^(-1/78) = 0.960075, and at -100 the exponent turns positive and
// brightens. Ring 1 stays at exactly 1 because any power of 1 is 1.
TEST(BrightnessFactors, DocumentedRows) {
    double f[25];
    Algo::ComputeBrightnessFactors(f, 100);
    EXPECT_EQ(f[0], 1.0);
    EXPECT_EQ(f[1], 1.0);
    EXPECT_DOUBLE_EQ(f[2], 0.9755486420525732);
    EXPECT_NEAR(f[3], 0.961524, 5e-7);
    EXPECT_NEAR(f[4], 0.951695, 5e-7);
    EXPECT_DOUBLE_EQ(f[24], 0.8927024801779239);
    for (int32_t k = 2; k < 25; ++k)
        EXPECT_LT(f[k], 1.0) << k;
    Algo::ComputeBrightnessFactors(f, 50);
    EXPECT_NEAR(f[24], 0.960075, 5e-7);
    Algo::ComputeBrightnessFactors(f, -100);
    EXPECT_EQ(f[1], 1.0);
    EXPECT_NEAR(f[2], 1.025064, 5e-7);
    EXPECT_DOUBLE_EQ(f[24], 1.1201940424772772);
    // Zero darkening must give exactly 1, not nearly 1: the model's Brighten skips a pixel only
    // when its factor equals 1.0.
    Algo::ComputeBrightnessFactors(f, 0);
    for (int32_t k = 0; k < 25; ++k)
        EXPECT_EQ(f[k], 1.0) << k;
}

void ExpectWeights(const QVKRingKernel& kernel, const std::vector<std::vector<double>>& expected) {
    for (int32_t r = 0; r < 3; ++r)
        for (int32_t c = 0; c < 3; ++c)
            EXPECT_EQ(kernel.weights[r][c], expected[r][c]) << "row " << r << " column " << c;
}

TEST(RingKernels, TemplatesAndCentreWeights) {
    QVKRingKernel kernel;
    Algo::SetRingKernel(kernel, 1, 0.25);
    ExpectWeights(kernel, {{1, 2, 1}, {2, 0.25, 2}, {1, 2, 1}});
    EXPECT_FALSE(kernel.isIdentity);
    EXPECT_FALSE(kernel.hasNegative);

    // The same kernel object is reused on purpose, so the negative flag set here is still standing
    // when the identity has to clear it.
    Algo::SetRingKernel(kernel, 1, -0.5);
    EXPECT_TRUE(kernel.hasNegative);

    Algo::SetRingKernel(kernel, 0, 7.0);  // the identity ignores the centre weight and clears the flags
    ExpectWeights(kernel, {{0, 0, 0}, {0, 1, 0}, {0, 0, 0}});
    EXPECT_TRUE(kernel.isIdentity);
    EXPECT_FALSE(kernel.hasNegative);

    // Each ring gets a different weight, so a shifted or swapped entry shows. Entry 0 is 0.5,
    // which the identity kernel of ring 0 must replace with 1.
    double weights[25];
    for (int32_t k = 0; k < 25; ++k)
        weights[k] = 0.5 + k;
    QVKRingKernel kernels[25];
    Algo::BuildRingKernels(kernels, weights);
    EXPECT_TRUE(kernels[0].isIdentity);
    EXPECT_EQ(kernels[0].weights[1][1], 1.0);
    for (int32_t k = 1; k < 25; ++k) {
        EXPECT_FALSE(kernels[k].isIdentity) << k;
        EXPECT_EQ(kernels[k].weights[1][1], 0.5 + k) << k;
        EXPECT_EQ(kernels[k].weights[2][1], 2.0) << k;
    }
}

// Every builder refuses before it writes: a refused call leaves the table as it was.
TEST(RingTables, Refusals) {
    TestHost host;
    const QVKImageHandle source = host.AddImage(1, 1, 1);
    struct Case {
        const char* name;
        double spotSize, sharpness;
    };
    // Each case puts one parameter just outside 20 to 500 for the spot size or 1 to 64 for the
    // sharpness, or makes it NaN or infinite. The limits themselves are accepted in the tests of
    // documented rows.
    const Case parameters[] = {{"spot 19.99", 19.99, 1},
                               {"spot 500.01", 500.01, 1},
                               {"sharpness 0.99", 20, 0.99},
                               {"sharpness 64.01", 20, 64.01},
                               {"spot NaN", kNaN, 1},
                               {"sharpness NaN", 20, kNaN},
                               {"spot infinite", std::numeric_limits<double>::infinity(), 1}};
    for (const Case& c : parameters) {
        SCOPED_TRACE(c.name);
        // Construction happens outside RaisedCode: bad parameters are expected to be refused by
        // the table methods, not by the constructor.
        const QVKSpotFilterAlgorithm algorithm = spotmodel::Algorithm(host, source, c.spotSize, c.sharpness);
        // Only entry 0 becomes 7 and the rest are 0. A successful call writes 0 to entry 0 of both
        // tables, so a surviving 7 shows that the refusal came before that write.
        int32_t counts[25] = {7};
        double weights[25] = {7};
        EXPECT_EQ(RaisedCode([&] { algorithm.ComputePassCounts(counts); }), 2);
        EXPECT_EQ(RaisedCode([&] { algorithm.ComputeCentreWeights(weights); }), 2);
        EXPECT_EQ(counts[0], 7);
        EXPECT_EQ(weights[0], 7.0);
    }
    const QVKSpotFilterAlgorithm valid = spotmodel::Algorithm(host, source);
    EXPECT_EQ(RaisedCode([&] { valid.ComputePassCounts(nullptr); }), 2);
    EXPECT_EQ(RaisedCode([&] { valid.ComputeCentreWeights(nullptr); }), 2);
    EXPECT_EQ(RaisedCode([&] { Algo::ComputeRingThresholds(4, 4, nullptr); }), 2);

    double factors[25] = {7};
    for (double darkening : {100.01, -100.01, kNaN}) {
        EXPECT_EQ(RaisedCode([&] { Algo::ComputeBrightnessFactors(factors, darkening); }), 2) << darkening;
    }
    EXPECT_EQ(factors[0], 7.0);
    EXPECT_EQ(RaisedCode([&] { Algo::ComputeBrightnessFactors(nullptr, 0); }), 2);

    QVKRingKernel kernel;
    // Starts from a valid kernel, so the 0.5 still in the centre afterwards shows that neither NaN
    // nor infinity was stored.
    Algo::SetRingKernel(kernel, 1, 0.5);
    for (int32_t templateNumber : {2, -1}) {
        EXPECT_EQ(RaisedCode([&] { Algo::SetRingKernel(kernel, templateNumber, 0.5); }), 2) << templateNumber;
    }
    for (double weight : {kNaN, std::numeric_limits<double>::infinity()}) {
        EXPECT_EQ(RaisedCode([&] { Algo::SetRingKernel(kernel, 1, weight); }), 2) << weight;
    }
    EXPECT_EQ(kernel.weights[1][1], 0.5);
    double weights[25] = {};
    QVKRingKernel kernels[25];
    EXPECT_EQ(RaisedCode([&] { Algo::BuildRingKernels(nullptr, weights); }), 2);
    EXPECT_EQ(RaisedCode([&] { Algo::BuildRingKernels(kernels, nullptr); }), 2);
    // The bad weight sits at ring 5 while the marker sits in ring 0. Checking each weight just
    // before building its kernel would already have overwritten the 7 with the identity's 0, so
    // the weights must be checked before the first write.
    kernels[0].weights[0][0] = 7;
    weights[5] = kNaN;
    EXPECT_EQ(RaisedCode([&] { Algo::BuildRingKernels(kernels, weights); }), 2);
    EXPECT_EQ(kernels[0].weights[0][0], 7.0);
}

}  // namespace
