// The spans of a row are exactly the runs of the per-pixel ring walk, whatever the geometry: seeded random
// images, centres and rows, each seed its own test (--gtest_filter='*MatchThePerPixelWalk/seed7' reruns one).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "spot/RingSpans.h"
#include "spot/SpotFilter.h"

namespace {

using qvk::RingSpan;

// The spans as the straightforward walk finds them: one hinted lookup per pixel, runs of equal rings.
std::vector<RingSpan> WalkedSpans(int32_t y, int32_t rowRing, const qvk::SpotImageShape& shape,
                                  const double* thresholds) {
    std::vector<RingSpan> spans;
    int32_t ring = rowRing;
    for (int32_t x = 0; x < shape.width; ++x) {
        ring = qvk::RingOfSquaredDistance(qvk::SquaredDistance(x, y, shape.centreX, shape.centreY), thresholds, ring);
        if (spans.empty() || spans.back().ring != ring) spans.push_back({x, x, ring});
        spans.back().end = x + 1;
    }
    return spans;
}

std::vector<RingSpan> FoundSpans(int32_t y, int32_t rowRing, const qvk::SpotImageShape& shape,
                                 const double* thresholds) {
    std::vector<RingSpan> spans;
    qvk::RowRingSpans cursor(y, rowRing, shape, thresholds);
    RingSpan span;
    while (cursor.Next(span))
        spans.push_back(span);
    return spans;
}

std::string Describe(const std::vector<RingSpan>& spans) {
    std::string text;
    for (const RingSpan& span : spans)
        text +=
            "[" + std::to_string(span.begin) + "," + std::to_string(span.end) + ")" + std::to_string(span.ring) + " ";
    return text;
}

// Every row of a geometry, with the walk's own row hints, against the per-pixel walk.
void ExpectEveryRowMatches(const qvk::SpotImageShape& shape, const double* thresholds) {
    int32_t rowRing = qvk::kNoRingHint;
    for (int32_t y = 0; y < shape.height; ++y) {
        rowRing = qvk::RowRing(y, rowRing, shape, thresholds);
        ASSERT_EQ(Describe(FoundSpans(y, rowRing, shape, thresholds)),
                  Describe(WalkedSpans(y, rowRing, shape, thresholds)))
            << "row " << y;
    }
}

// Rings narrower than a pixel make single steps cross several thresholds, where the walk lags behind the
// distance: within a falling stretch, within a rising one, and from the centre's column to the next (with
// the centre on the first column there is no falling step to show it). `innerRings` of the rings are that
// narrow, the others a pixel wide.
TEST(RowRingSpans, LaggingWalks) {
    struct Case {
        int32_t width, height, centreX, centreY;
        double narrowWidth;
        int32_t innerRings;
    };
    const Case cases[] = {
        {30, 5, 0, 2, 0.4, 24},  {30, 5, 0, 2, 0.25, 24}, {30, 5, 15, 2, 0.4, 24}, {30, 5, 29, 2, 0.3, 24},
        {30, 5, -3, 2, 0.5, 24}, {30, 5, 0, 2, 0.45, 2},  {30, 5, 12, 2, 0.45, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << ", centre " << c.centreX << "," << c.centreY
                                        << ", " << c.innerRings << " rings " << c.narrowWidth << " wide");
        double thresholds[qvk::kRingCount];
        for (int32_t ring = 0; ring < qvk::kRingCount; ++ring) {
            const double radius = ring <= c.innerRings ? ring * c.narrowWidth : ring;
            thresholds[ring] = radius * radius;
        }
        ExpectEveryRowMatches({c.width, c.height, 1, 8, 1, c.centreX, c.centreY}, thresholds);
    }
}

class RowRingSpans : public testing::TestWithParam<uint32_t> {};

TEST_P(RowRingSpans, MatchThePerPixelWalk) {
    std::mt19937 random(GetParam());
    const auto between = [&](int64_t low, int64_t high) {
        return static_cast<int32_t>(std::uniform_int_distribution<int64_t>(low, high)(random));
    };
    // Rings one pixel wide up to a side of 50, then wider; the height sets the ring width too.
    const int32_t sizes[] = {1, 2, 3, between(1, 50), between(51, 120), between(1, 700)};
    const int32_t width = sizes[between(0, 5)];
    const int32_t height = sizes[between(0, 5)] * (between(0, 3) == 0 ? 9 : 1);
    double thresholds[qvk::kRingCount];
    QVKSpotFilterAlgorithm::ComputeRingThresholds(width, height, thresholds);
    // Rings narrower than a pixel, which no image has: steps then cross several thresholds at once and
    // the walk lags behind the distance.
    if (between(0, 3) == 0) {
        const double ringWidth = std::uniform_real_distribution<double>(0.2, 0.7)(random);
        for (int32_t ring = 1; ring < qvk::kRingCount; ++ring)
            thresholds[ring] = (ring * ringWidth) * (ring * ringWidth);
    }

    const int32_t centres[][2] = {
        {between(0, width - 1), between(0, height - 1)},                        // inside
        {between(0, 1) * (width - 1), between(0, height - 1)},                  // on the left or right border
        {between(-3 * width - 40, 4 * width + 40), between(-40, height + 40)},  // outside, near
        {between(-200000, 200000), between(-200000, 200000)},                   // far
        {between(0, 1) ? INT32_MIN : INT32_MAX, between(0, 1) ? INT32_MIN : INT32_MAX},
    };
    const auto& centre = centres[between(0, 4)];
    const qvk::SpotImageShape shape{width, height, 1, 8, 1, centre[0], centre[1]};
    SCOPED_TRACE(testing::Message() << "seed " << GetParam() << ": " << width << "x" << height << ", centre "
                                    << shape.centreX << "," << shape.centreY << ", ring width "
                                    << std::sqrt(thresholds[1]));

    // Every row with the walk's own row hint, with no hint (a full search for the first pixel), and with any
    // ring as the hint: a hint far from the first pixel's ring makes the walk lag a ring a pixel, so rings
    // then move against the slope of the distance.
    int32_t rowRing = qvk::kNoRingHint;
    for (int32_t y = 0; y < height; ++y) {
        rowRing = qvk::RowRing(y, rowRing, shape, thresholds);
        for (const int32_t hint : {rowRing, qvk::kNoRingHint, between(0, qvk::kOutermostRing)}) {
            const std::vector<RingSpan> expected = WalkedSpans(y, hint, shape, thresholds);
            const std::vector<RingSpan> found = FoundSpans(y, hint, shape, thresholds);
            ASSERT_EQ(Describe(found), Describe(expected)) << "row " << y << ", hint " << hint;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, RowRingSpans, testing::Range(1u, 301u),
                         [](const testing::TestParamInfo<uint32_t>& info) {
                             return "seed" + std::to_string(info.param);
                         });

}  // namespace
