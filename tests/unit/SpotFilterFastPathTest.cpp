// The span kernels of every instruction set this CPU runs produce the straightforward kernels' bytes and the
// same host calls. Seeded random cases; --gtest_filter='SpotFilterFastPath/*/avx2_seed17' reruns one alone.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>
#include <tuple>

#include "ForcedInstructionSet.h"
#include "SpotFilterModel.h"

namespace {

using qvktest::ForcedInstructionSet;
using qvktest::Layout;
using qvktest::TestHost;

struct Case {
    int32_t model, width, height, centreX, centreY;
    double spotSize, sharpness;
    bool applyDarkening;
    double darkening;
    Layout source, created;  // of the source and of the images the engine creates
    bool hostCopies;
    int32_t blurBuffers;  // 0: source apart, 1: source is the destination, 2: source is the second buffer
    bool brightnessInPlace;
    // Samples of 0 to 3 make many neighbourhoods whose exact average lies on a truncation boundary, where
    // only the scalar order of additions gives the scalar byte.
    bool smallSamples;

    double EffectiveDarkening() const { return applyDarkening ? darkening : 0.0; }
};

std::string Describe(const Case& c) {
    std::ostringstream text;
    text << "model " << c.model << ", " << c.width << "x" << c.height << ", centre " << c.centreX << "," << c.centreY
         << ", spot size " << c.spotSize << ", sharpness " << c.sharpness << ", darkening " << c.EffectiveDarkening()
         << ", paddings " << c.source.padding << (c.source.bottomUp ? " up" : "") << "/" << c.created.padding
         << (c.created.bottomUp ? " up" : "") << (c.hostCopies ? ", host copies" : "") << ", blur buffers "
         << c.blurBuffers << (c.brightnessInPlace ? ", brightness in place" : "")
         << (c.smallSamples ? ", small samples" : "");
    return text.str();
}

Case MakeCase(uint32_t seed) {
    std::mt19937 random(seed);
    const auto between = [&](int64_t low, int64_t high) {
        return static_cast<int32_t>(std::uniform_int_distribution<int64_t>(low, high)(random));
    };
    const auto uniform = [&](double low, double high) {
        return std::uniform_real_distribution<double>(low, high)(random);
    };
    Case c{};
    c.model = between(1, 8);
    // Shapes: tiny, one row or column, small with every vector tail, wider than a strip of columns, taller
    // than a block of rows.
    const int32_t shapes[][4] = {{1, 4, 1, 4},   {1, 1, 1, 200},    {1, 200, 1, 1},
                                 {1, 70, 1, 24}, {130, 700, 3, 12}, {3, 40, 65, 160}};
    const auto& shape = shapes[between(0, 5)];
    c.width = between(shape[0], shape[1]);
    c.height = between(shape[2], shape[3]);
    const int32_t centres[][2] = {
        {between(0, c.width - 1), between(0, c.height - 1)},
        {between(0, 1) * (c.width - 1), between(0, 1) * (c.height - 1)},
        {between(-60, c.width + 60), between(-60, c.height + 60)},
        {between(-300000, 300000), between(-300000, 300000)},
        {between(0, 1) ? INT32_MIN : INT32_MAX, between(0, 1) ? INT32_MIN : INT32_MAX},
    };
    const auto& centre = centres[between(0, 4)];
    c.centreX = centre[0];
    c.centreY = centre[1];
    const double strengths[][2] = {{20, 1},
                                   {260, 1},
                                   {500, 64},
                                   {500, 1},
                                   {20, 64},
                                   {uniform(20, 500), 1},
                                   {uniform(20, 80), std::exp(uniform(0, std::log(64.0)))}};
    const auto& strength = strengths[between(0, 6)];
    c.spotSize = strength[0];
    c.sharpness = strength[1];
    c.applyDarkening = between(0, 3) != 0;
    const double darkenings[] = {-100, 100, 0, uniform(-100, 100)};
    c.darkening = darkenings[between(0, 3)];
    c.source = Layout{between(0, 5), between(0, 1) == 1};
    c.created = Layout{between(0, 7), between(0, 1) == 1};
    c.hostCopies = between(0, 1) == 1;
    c.blurBuffers = between(0, 2);
    c.brightnessInPlace = between(0, 1) == 1;
    c.smallSamples = between(0, 1) == 1;
    return c;
}

// A pixel buffer of exactly its rows, so that the address sanitizer sees any access beyond them; the
// padding after each row holds random bytes, which no kernel may change.
struct ExactBuffer {
    ExactBuffer(const Case& c, const Layout& layout, std::mt19937& random) {
        const int32_t rowLength = qvktest::BytesPerPixel(c.model) * c.width;
        stride = rowLength + layout.padding;
        bytes.resize(static_cast<size_t>(stride) * c.height);
        const bool sixteenBits = qvktest::BitsPerChannel(c.model) == 16;
        for (size_t b = 0; b < bytes.size(); ++b) {
            // Small samples: the low byte small, the high byte of a 16-bit sample (little-endian) 0.
            const bool highByte = sixteenBits && b % stride % 2 == 1;
            bytes[b] = static_cast<uint8_t>(c.smallSamples ? (highByte ? 0 : random() % 4) : random());
        }
        bottomUp = layout.bottomUp;
    }
    // The top row and the signed stride.
    uint8_t* Top() { return bytes.data() + (bottomUp ? static_cast<size_t>(stride) * (bytes.size() / stride - 1) : 0); }
    int32_t RowBytes() const { return bottomUp ? -stride : stride; }

    std::vector<uint8_t> bytes;
    int32_t stride;
    bool bottomUp;
};

// The buffers of both phases after running them, on the straightforward or a fast target.
std::vector<std::vector<uint8_t>> RunPhases(const Case& c, qvk::InstructionSet target) {
    std::mt19937 random(c.width * 7919u + c.height);
    ExactBuffer first(c, c.source, random), second(c, c.created, random), third(c, c.source, random);
    TestHost host;
    const QVKImageHandle shapeSource = host.AddImage(c.model, c.width, c.height);
    ForcedInstructionSet forced(target);
    QVKSpotFilterAlgorithm algorithm =
        spotmodel::Algorithm(host, shapeSource, c.spotSize, c.sharpness, c.centreX, c.centreY);
    double thresholds[qvk::kRingCount];
    QVKSpotFilterAlgorithm::ComputeRingThresholds(c.width, c.height, thresholds);
    QVKProgressMeterSegment root(&host, 4);
    // Brightness from the third buffer into the first (or in place in the first), then the blur into the
    // first with the second as the other buffer, from the buffer the case names.
    if (c.brightnessInPlace) {
        algorithm.ApplyRingBrightness(first.Top(), first.RowBytes(), first.Top(), first.RowBytes(),
                                      c.EffectiveDarkening(), thresholds, root);
    } else {
        algorithm.ApplyRingBrightness(first.Top(), first.RowBytes(), third.Top(), third.RowBytes(),
                                      c.EffectiveDarkening(), thresholds, root);
    }
    ExactBuffer* sources[] = {&third, &first, &second};
    ExactBuffer& source = *sources[c.blurBuffers];
    algorithm.ApplyRingBlur(first.Top(), first.RowBytes(), second.Top(), second.RowBytes(), source.Top(),
                            source.RowBytes(), thresholds, root);
    return {first.bytes, second.bytes, third.bytes};
}

struct WholeCall {
    std::vector<uint8_t> result;
    std::vector<std::string> calls;
    bool paddingIntact;
};

WholeCall RunWholeCall(const Case& c, qvk::InstructionSet target) {
    TestHost host;
    host.EnableProgress(997);
    host.createdLayout = c.created;
    host.provideCopy = c.hostCopies;
    const QVKImageHandle source = host.AddImage(c.model, c.width, c.height, c.source);
    host.FillRandom(source, static_cast<uint32_t>(c.width * 31 + c.height));
    ForcedInstructionSet forced(target);
    QVKImageHandle result = nullptr;
    const bool ok = QVKSpotFilter(&host, source, result, c.centreX, c.centreY, c.spotSize, c.sharpness,
                                  c.applyDarkening, c.darkening);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(host.Violations().empty());
    if (!ok) return {};
    // The host numbers its images from 1: the source, the two working images and the result.
    bool intact = true;
    for (uintptr_t image = 1; image <= 4; ++image)
        intact = intact && host.PaddingIntact(reinterpret_cast<QVKImageHandle>(image));
    return {host.Pixels(result), host.CallTexts(), intact};
}

// Empty when equal; else where the bytes first differ, with both values.
std::string FirstDifference(const std::vector<uint8_t>& fast, const std::vector<uint8_t>& expected) {
    if (fast.size() != expected.size())
        return "sizes " + std::to_string(fast.size()) + " and " + std::to_string(expected.size());
    for (size_t b = 0; b < fast.size(); ++b) {
        if (fast[b] != expected[b]) {
            return "byte " + std::to_string(b) + ": " + std::to_string(fast[b]) + ", straightforward " +
                   std::to_string(expected[b]);
        }
    }
    return "";
}

using Param = std::tuple<qvk::InstructionSet, uint32_t>;

class Cases : public testing::TestWithParam<Param> {
protected:
    qvk::InstructionSet Target() const { return std::get<0>(GetParam()); }
    Case Make() const { return MakeCase(std::get<1>(GetParam())); }
    std::string Trace() const {
        return std::string(qvk::InstructionSetName(Target())) + " seed " + std::to_string(std::get<1>(GetParam())) +
               ": " + Describe(Make());
    }
};

// Both phases on buffers of exactly their rows, with every arrangement of buffers the phases allow.
TEST_P(Cases, PhasesGiveTheStraightforwardBytes) {
    SCOPED_TRACE(Trace());
    const Case c = Make();
    const auto expected = RunPhases(c, qvk::InstructionSet::kScalar);
    const auto fast = RunPhases(c, Target());
    for (size_t buffer = 0; buffer < expected.size(); ++buffer)
        EXPECT_EQ(FirstDifference(fast[buffer], expected[buffer]), "") << "buffer " << buffer;
}

// The whole call: the result's pixels, every host call with its arguments (progress included), and the
// padding of every image.
TEST_P(Cases, WholeCallGivesTheStraightforwardBytesAndHostCalls) {
    SCOPED_TRACE(Trace());
    const Case c = Make();
    const WholeCall expected = RunWholeCall(c, qvk::InstructionSet::kScalar);
    const WholeCall fast = RunWholeCall(c, Target());
    EXPECT_EQ(FirstDifference(fast.result, expected.result), "") << "result pixels, row by row";
    EXPECT_EQ(fast.calls, expected.calls);
    EXPECT_TRUE(fast.paddingIntact);
}

std::vector<qvk::InstructionSet> FastTargets() {
    std::vector<qvk::InstructionSet> targets;
    for (qvk::InstructionSet target : qvk::RunnableInstructionSets())
        if (target != qvk::InstructionSet::kScalar) targets.push_back(target);
    return targets;
}

INSTANTIATE_TEST_SUITE_P(SpotFilterFastPath, Cases,
                         testing::Combine(testing::ValuesIn(FastTargets()), testing::Range(1u, 61u)),
                         [](const testing::TestParamInfo<Param>& info) {
                             return std::string(qvk::InstructionSetName(std::get<0>(info.param))) + "_seed" +
                                    std::to_string(std::get<1>(info.param));
                         });
// A CPU with no vector target has nothing to compare.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Cases);

}  // namespace
