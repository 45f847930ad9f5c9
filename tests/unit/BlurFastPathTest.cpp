// The blur's fast paths against the straightforward code, byte for byte, on every instruction set this CPU
// runs: the pixel kernels on raw buffers, and whole requests through the export with the host's call log.
// Each seed is one case (rerun alone with --gtest_filter=FastPath/*/<target>_<seed>); a failure prints the case.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <iterator>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "BlurRequest.h"
#include "ForcedInstructionSet.h"
#include "TestHost.h"
#include "blur/BlurDispatch.h"

namespace {

using qvk::InstructionSet;
using qvktest::Layout;
using qvktest::TestHost;
using qvktest::operator==;
using Random = std::mt19937;

int32_t Between(Random& random, int32_t low, int32_t high) {
    return std::uniform_int_distribution<int32_t>(low, high)(random);
}

bool OneIn(Random& random, int32_t n) {
    return Between(random, 1, n) == 1;
}

// Log-uniform over 0.1 .. 12.
float RandomSigma(Random& random) {
    return 0.1f * std::pow(120.0f, std::uniform_real_distribution<float>(0.0f, 1.0f)(random));
}

// A request's kernel: an automatic or explicit size, odd or even, that the engine accepts (a size far beyond
// sigma's reach has weights that round to 0 and is refused).
qvktest::BlurParameters RandomKernelParameters(Random& random) {
    const float sigma = RandomSigma(random);
    const int32_t size = OneIn(random, 2) ? 0 : Between(random, 1, 40);
    try {
        TestHost quiet;
        const QVKGaussianKernel kernel(&quiet, sigma, size, size / 2);
        return {sigma, size, OneIn(random, 2)};
    } catch (...) {
        return {sigma, 0, OneIn(random, 2)};
    }
}

using Param = std::tuple<InstructionSet, uint32_t>;

std::string ParamName(const ::testing::TestParamInfo<Param>& info) {
    return std::string(qvk::InstructionSetName(std::get<0>(info.param))) + "_" +
           std::to_string(std::get<1>(info.param));
}

// The fast targets only: the scalar one is the reference.
std::vector<InstructionSet> FastTargets() {
    std::vector<InstructionSet> targets = qvk::RunnableInstructionSets();
    targets.erase(targets.begin());
    return targets;
}

// ---------------------------------------------------------------------------------------------------------
// The pixel kernels

// A kernel as the functions take it. Besides the request's Gaussians: weights of 1/2^n, which put outputs
// exactly on halves and so test the + 0.5 rounding, and arbitrary positive weights whose sum is no longer
// one, which with noEdgeRenormalise drive outputs past the maximum.
struct Weights {
    std::vector<float> values;
    int32_t firstOffset;
    std::string description;
    bool halves = false;  // outputs of small samples land on halves
};

Weights RandomWeights(Random& random) {
    // Now and then a kernel of hundreds of taps, wider than the vector paths' scratch holds in one pass.
    if (OneIn(random, 12)) {
        const int32_t size = Between(random, 200, 700);
        TestHost quiet;
        const QVKGaussianKernel kernel(&quiet, 150.0f, size, size / 2);
        return {std::vector<float>(kernel.weights.get(), kernel.weights.get() + kernel.size), kernel.firstOffset,
                "gaussian sigma 150 size " + std::to_string(size)};
    }
    switch (Between(random, 0, 3)) {
        case 0:
        case 1: {
            const qvktest::BlurParameters p = RandomKernelParameters(random);
            TestHost quiet;
            const QVKGaussianKernel kernel(&quiet, p.sigma, p.kernelSize, p.kernelSize / 2);
            std::ostringstream text;
            text << "gaussian sigma " << p.sigma << " size " << p.kernelSize;
            return {std::vector<float>(kernel.weights.get(), kernel.weights.get() + kernel.size), kernel.firstOffset,
                    text.str()};
        }
        case 2: {
            const int32_t size = 1 << Between(random, 1, 3);
            return {std::vector<float>(static_cast<size_t>(size), 1.0f / static_cast<float>(size)),
                    -Between(random, 0, size - 1), "dyadic " + std::to_string(size), true};
        }
        default: {
            // Some negative too: the functions take any finite weights.
            const int32_t size = Between(random, 1, 12);
            const float lowest = OneIn(random, 3) ? -0.3f : 0.01f;
            std::vector<float> values;
            for (int32_t i = 0; i < size; ++i)
                values.push_back(std::uniform_real_distribution<float>(lowest, 0.6f)(random));
            return {values, -Between(random, 0, size - 1),
                    "arbitrary " + std::to_string(size) + (lowest < 0.0f ? " signed" : "")};
        }
    }
}

// Samples from a few alphabets: the full range, the clamp limits and their neighbours, and small values
// that the dyadic weights turn into exact halves.
uint32_t RandomSample(Random& random, int32_t alphabet, uint32_t maximum) {
    switch (alphabet) {
        case 0:
            return std::uniform_int_distribution<uint32_t>(0, maximum)(random);
        case 1: {
            const uint32_t limits[] = {0, 1, maximum - 1, maximum};
            return limits[Between(random, 0, 3)];
        }
        default:
            return static_cast<uint32_t>(Between(random, 0, 3));
    }
}

// A buffer of rows with padding after each, possibly stored bottom-up, filled with random bytes: what a
// kernel must not touch keeps them.
struct Lines {
    int32_t rowLength, rows, rowBytes;
    std::vector<uint8_t> bytes;
    size_t top = 0;  // where the first row starts

    Lines(Random& random, int32_t length, int32_t rowCount, bool bottomUp)
        : rowLength(length), rows(rowCount), rowBytes(length + Between(random, 0, 9)) {
        bytes.resize(static_cast<size_t>(rowBytes) * rows);
        for (uint8_t& b : bytes)
            b = static_cast<uint8_t>(random());
        if (bottomUp) {
            top = static_cast<size_t>(rowBytes) * (rows - 1);
            rowBytes = -rowBytes;
        }
    }
    uint8_t* First() { return bytes.data() + top; }
    uint8_t* Row(int32_t y) { return First() + static_cast<int64_t>(rowBytes) * y; }
    void FillSamples(Random& random, int32_t alphabet, bool sixteen) {
        const uint32_t maximum = sixteen ? 65535 : 255;
        for (int32_t y = 0; y < rows; ++y)
            for (int32_t s = 0; s < rowLength / (sixteen ? 2 : 1); ++s) {
                const uint32_t value = RandomSample(random, alphabet, maximum);
                if (sixteen) {
                    const uint16_t word = static_cast<uint16_t>(value);
                    std::memcpy(Row(y) + 2 * s, &word, 2);
                } else {
                    Row(y)[s] = static_cast<uint8_t>(value);
                }
            }
    }
};

// The passes of one case, straightforward and fast, from the same inputs into outputs that start as the same
// random bytes, so a byte one writes and the other leaves shows as well as a wrong value.
struct KernelCase {
    const std::vector<float>& weights;
    int32_t firstOffset, channels;
    bool sixteen, noEdgeRenormalise;
    int32_t inputWidth, outputWidth, xOffset, inputHeight, outputHeight, yOffset;
    int32_t firstColumn, columnCount;  // pass 2's pixel columns
    bool bottomUp;

    qvk::SampleType Type() const { return sixteen ? qvk::SampleType::k16Bit : qvk::SampleType::k8Bit; }
    int32_t BytesPerPixel() const { return channels * (sixteen ? 2 : 1); }
    int32_t Size() const { return static_cast<int32_t>(weights.size()); }
};

// Twin outputs of `rows` rows of `length` bytes.
std::pair<Lines, Lines> Twin(Random& outputs, int32_t length, int32_t rows, bool bottomUp) {
    Random copy = outputs;
    Lines a(outputs, length, rows, bottomUp);
    Lines b(copy, length, rows, bottomUp);
    return {a, b};
}

void ExpectPlainPassesMatch(InstructionSet target, const KernelCase& c, Lines& rowInput, Lines& columnInput,
                            Random& outputs) {
    const qvk::BlurKernels& plain = qvk::kPlainBlurKernels;
    const qvk::BlurKernels& fast = qvk::BlurKernelsFor(target);
    const qvk::SampleType type = c.Type();
    const int32_t bytesPerPixel = c.BytesPerPixel();
    const qvk::Taps taps{c.weights.data(), c.Size(), c.firstOffset};
    auto [rowsPlain, rowsFast] = Twin(outputs, c.outputWidth * bytesPerPixel, c.inputHeight, c.bottomUp);
    Lines rowsTogether = rowsFast;
    for (int32_t r = 0; r < c.inputHeight; ++r) {
        plain.convolveRow(rowInput.Row(r), c.inputWidth, rowsPlain.Row(r), c.outputWidth, c.xOffset, c.channels, type,
                          taps, c.noEdgeRenormalise);
        fast.convolveRow(rowInput.Row(r), c.inputWidth, rowsFast.Row(r), c.outputWidth, c.xOffset, c.channels, type,
                         taps, c.noEdgeRenormalise);
    }
    EXPECT_TRUE(rowsFast.bytes == rowsPlain.bytes) << "pass 1";
    // As the tile convolution calls pass 1: as many rows at a time as the target takes.
    for (int32_t r = 0; r < c.inputHeight; r += fast.rowsPerCall) {
        const int32_t rows = std::min(fast.rowsPerCall, c.inputHeight - r);
        if (rows > 1) {
            fast.convolveRows({rowInput.Row(r), rowInput.rowBytes, rows}, c.inputWidth,
                              {rowsTogether.Row(r), rowsTogether.rowBytes, rows}, c.outputWidth, c.xOffset, c.channels,
                              type, taps, c.noEdgeRenormalise);
        } else {
            fast.convolveRow(rowInput.Row(r), c.inputWidth, rowsTogether.Row(r), c.outputWidth, c.xOffset, c.channels,
                             type, taps, c.noEdgeRenormalise);
        }
    }
    EXPECT_TRUE(rowsTogether.bytes == rowsPlain.bytes) << "pass 1, rows at a time";
    auto [columnsPlain, columnsFast] = Twin(outputs, c.outputWidth * bytesPerPixel, c.outputHeight, c.bottomUp);
    const int32_t firstSample = c.firstColumn * c.channels, sampleCount = c.columnCount * c.channels;
    const qvk::InputPlane input{columnInput.First(), columnInput.rowBytes, c.inputHeight};
    plain.convolveColumns(input, {columnsPlain.First(), columnsPlain.rowBytes, c.outputHeight}, c.yOffset, firstSample,
                          sampleCount, type, taps, c.noEdgeRenormalise);
    fast.convolveColumns(input, {columnsFast.First(), columnsFast.rowBytes, c.outputHeight}, c.yOffset, firstSample,
                         sampleCount, type, taps, c.noEdgeRenormalise);
    EXPECT_TRUE(columnsFast.bytes == columnsPlain.bytes) << "pass 2";
}

void ExpectMaskedPassesMatch(InstructionSet target, const KernelCase& c, Lines& rowColour, Lines& rowMask,
                             Lines& columnColour, Lines& columnMask, Random& outputs) {
    const qvk::BlurKernels& plain = qvk::kPlainBlurKernels;
    const qvk::BlurKernels& fast = qvk::BlurKernelsFor(target);
    const qvk::Taps taps{c.weights.data(), c.Size(), c.firstOffset};
    const int32_t colourBytes = c.outputWidth * c.BytesPerPixel();
    auto [maskedPlain, maskedFast] = Twin(outputs, colourBytes, c.inputHeight, c.bottomUp);
    auto [maskPlain, maskFast] = Twin(outputs, c.outputWidth, c.inputHeight, c.bottomUp);
    for (int32_t r = 0; r < c.inputHeight; ++r) {
        plain.convolveRowMasked(rowColour.Row(r), rowMask.Row(r), c.inputWidth, maskedPlain.Row(r), maskPlain.Row(r),
                                c.outputWidth, c.xOffset, c.channels, c.Type(), taps, c.noEdgeRenormalise);
        fast.convolveRowMasked(rowColour.Row(r), rowMask.Row(r), c.inputWidth, maskedFast.Row(r), maskFast.Row(r),
                               c.outputWidth, c.xOffset, c.channels, c.Type(), taps, c.noEdgeRenormalise);
    }
    EXPECT_TRUE(maskedFast.bytes == maskedPlain.bytes) << "masked pass 1, colour";
    EXPECT_TRUE(maskFast.bytes == maskPlain.bytes) << "masked pass 1, mask";

    auto [columnsPlain, columnsFast] = Twin(outputs, colourBytes, c.outputHeight, c.bottomUp);
    auto [columnMaskPlain, columnMaskFast] = Twin(outputs, c.outputWidth, c.outputHeight, c.bottomUp);
    const qvk::InputPlane colour{columnColour.First(), columnColour.rowBytes, c.inputHeight};
    const qvk::InputPlane mask{columnMask.First(), columnMask.rowBytes, c.inputHeight};
    plain.convolveColumnsMasked(colour, mask, {columnsPlain.First(), columnsPlain.rowBytes, c.outputHeight},
                                {columnMaskPlain.First(), columnMaskPlain.rowBytes, c.outputHeight}, c.yOffset,
                                c.firstColumn, c.columnCount, c.channels, c.Type(), taps, c.noEdgeRenormalise);
    fast.convolveColumnsMasked(colour, mask, {columnsFast.First(), columnsFast.rowBytes, c.outputHeight},
                               {columnMaskFast.First(), columnMaskFast.rowBytes, c.outputHeight}, c.yOffset,
                               c.firstColumn, c.columnCount, c.channels, c.Type(), taps, c.noEdgeRenormalise);
    EXPECT_TRUE(columnsFast.bytes == columnsPlain.bytes) << "masked pass 2, colour";
    EXPECT_TRUE(columnMaskFast.bytes == columnMaskPlain.bytes) << "masked pass 2, mask";
}

class BlurKernelsDifferential : public ::testing::TestWithParam<Param> {};

// One random case of every kernel: line lengths that hit every vector tail, offsets that put taps outside
// on either side (or all of them), padded and bottom-up strides, every channel count and both depths.
TEST_P(BlurKernelsDifferential, MatchTheStraightforwardKernels) {
    const auto [target, seed] = GetParam();
    Random random(seed);
    const Weights weights = RandomWeights(random);
    const int32_t size = static_cast<int32_t>(weights.values.size());
    const int32_t channels = Between(random, 1, 4);
    const bool sixteen = OneIn(random, 2);
    const bool noEdgeRenormalise = OneIn(random, 2);
    const int32_t alphabet = weights.halves ? 2 : Between(random, 0, 1);
    const int32_t maskAlphabet = Between(random, 0, 2);  // 2: mostly transparent
    const int32_t bytesPerPixel = channels * (sixteen ? 2 : 1);
    // Input and output extents; the offset centres output 0 anywhere from before the input to past it,
    // most often where the interior is widest.
    const auto extents = [&](int32_t& input, int32_t& output, int32_t& offset) {
        output = OneIn(random, 4) ? Between(random, 1, 20) : Between(random, 1, 300);
        input = OneIn(random, 2) ? output + size - 1 : Between(random, 1, 300);
        offset = OneIn(random, 2) ? -weights.firstOffset : Between(random, -size - 4, input + 4);
    };
    int32_t inputWidth, outputWidth, xOffset, inputHeight, outputHeight, yOffset;
    extents(inputWidth, outputWidth, xOffset);
    extents(inputHeight, outputHeight, yOffset);
    const int32_t firstColumn = Between(random, 0, outputWidth - 1);
    const int32_t columnCount = Between(random, 1, outputWidth - firstColumn);
    const bool bottomUp = OneIn(random, 3);
    std::ostringstream text;
    text << "seed " << seed << " " << qvk::InstructionSetName(target) << ": " << weights.description << " first offset "
         << weights.firstOffset << ", " << channels << " x " << (sixteen ? 16 : 8) << " bits, noEdge "
         << noEdgeRenormalise << ", alphabets " << alphabet << "/" << maskAlphabet << ", rows " << inputWidth << " -> "
         << outputWidth << " at " << xOffset << ", columns " << inputHeight << " -> " << outputHeight << " at "
         << yOffset << ", pixel columns " << firstColumn << " + " << columnCount << (bottomUp ? ", bottom-up" : "");
    SCOPED_TRACE(text.str());

    // Pass-1 inputs: rows of inputWidth pixels; pass-2 inputs: inputHeight rows of outputWidth pixels.
    Lines rowColour(random, inputWidth * bytesPerPixel, inputHeight, bottomUp);
    rowColour.FillSamples(random, alphabet, sixteen);
    Lines rowMask(random, inputWidth, inputHeight, bottomUp);
    rowMask.FillSamples(random, maskAlphabet, false);
    Lines columnColour(random, outputWidth * bytesPerPixel, inputHeight, bottomUp);
    columnColour.FillSamples(random, alphabet, sixteen);
    Lines columnMask(random, outputWidth, inputHeight, bottomUp);
    columnMask.FillSamples(random, maskAlphabet, false);

    Random outputs(seed + 1);

    const KernelCase passes{weights.values, weights.firstOffset, channels,    sixteen,     noEdgeRenormalise,
                            inputWidth,     outputWidth,         xOffset,     inputHeight, outputHeight,
                            yOffset,        firstColumn,         columnCount, bottomUp};
    ExpectPlainPassesMatch(target, passes, rowColour, columnColour, outputs);
    ExpectMaskedPassesMatch(target, passes, rowColour, rowMask, columnColour, columnMask, outputs);
}

INSTANTIATE_TEST_SUITE_P(FastPath, BlurKernelsDifferential,
                         ::testing::Combine(::testing::ValuesIn(FastTargets()), ::testing::Range(1u, 65u)), ParamName);

// ---------------------------------------------------------------------------------------------------------
// Mirrored kernels

// Kernels whose tap i weighs what tap size - 1 - i weighs, as every odd Gaussian's taps do, have fast paths
// of their own: a product serves both taps of its weight, and pass 2 keeps its sums down a column in
// registers. The table reaches the longest ring every target keeps and one past, lines that end on and off
// a vector, edge outputs and outputs with no covered tap at either end, exact halves, signed weights,
// weights that miss mirroring by one unit in the last place, weights that do not add up to 1 (so that every
// output divides by its covered weight), and weights of 0 and -0 (whose mask weights
// are 0 too, which the masked passes of finite weights of at least 0 add without testing them).
struct MirroredCase {
    const char* name;
    std::vector<float> weights;  // empty: the Gaussian of `size` taps
    int32_t size, channels;
    bool sixteen, noEdgeRenormalise;
    int32_t input, output, offset;  // along both passes; the offset of output 0's centre
    int32_t firstColumn, alphabet;
};

std::vector<float> GaussianWeights(int32_t size) {
    TestHost quiet;
    const QVKGaussianKernel kernel(&quiet, 0.2f * static_cast<float>(size), size, size / 2);
    return std::vector<float>(kernel.weights.get(), kernel.weights.get() + kernel.size);
}

std::vector<float> NudgedLast(std::vector<float> weights) {
    weights.back() = std::nextafter(weights.back(), 1.0f);
    return weights;
}

const MirroredCase kMirroredCases[] = {
    {"gaussian 17 interior", {}, 17, 3, false, false, 80, 64, 8, 0, 0},
    {"gaussian 17 both edges 16-bit", {}, 17, 3, true, false, 30, 40, 0, 1, 0},
    // 16-bit rows whose taps reach too far outside to be converted into float columns all at once.
    {"gaussian 17 16-bit far outside", {}, 17, 4, true, false, 250, 256, -20, 0, 0},
    {"gaussian 21 off a vector", {}, 21, 1, false, true, 57, 37, 10, 3, 1},
    {"gaussian 23 past every ring", {}, 23, 3, false, false, 60, 38, 11, 0, 0},
    {"gaussian 9 uncovered before", {}, 9, 4, false, false, 12, 50, -20, 0, 1},
    {"gaussian 7 uncovered after", {}, 7, 2, true, true, 20, 33, 18, 5, 0},
    {"gaussian 7 gray 8-bit", {}, 7, 1, false, false, 53, 47, 3, 0, 0},
    {"gaussian 7 four channels", {}, 7, 4, false, true, 44, 41, 1, 2, 1},
    // Walks longer than one span of the rolling sums, which carry their sums from one span to the next.
    {"gaussian 7 past one span", {}, 7, 1, false, false, 1100, 1094, 3, 0, 0},
    {"gaussian 9 past one span", {}, 9, 2, false, false, 700, 696, 4, 0, 1},
    {"gaussian 3 short lines", {}, 3, 1, false, false, 5, 19, 1, 0, 0},
    {"one tap", {1.0f}, 1, 3, false, false, 40, 40, 0, 0, 0},
    {"halves 3", {0.25f, 0.5f, 0.25f}, 3, 2, false, false, 42, 40, 1, 0, 2},
    {"halves 5 16-bit", {0.125f, 0.25f, 0.25f, 0.25f, 0.125f}, 5, 1, true, false, 35, 48, 1, 2, 2},
    {"signed 5", {-0.2f, 0.3f, 0.8f, 0.3f, -0.2f}, 5, 3, false, true, 40, 36, 2, 1, 1},
    {"unnormalised 7", {1.0f, 2.0f, 3.0f, 4.0f, 3.0f, 2.0f, 1.0f}, 7, 3, false, false, 40, 36, 3, 0, 0},
    {"unnormalised 5 16-bit", {0.1f, 0.2f, 0.3f, 0.2f, 0.1f}, 5, 1, true, false, 35, 40, 2, 1, 0},
    {"nearly mirrored 17", {}, -17, 3, false, false, 70, 54, 8, 0, 0},
    {"zero weights", {0.0f, 0.5f, 0.0f, 0.5f, 0.0f}, 5, 3, false, false, 40, 36, 2, 0, 0},
    {"negative zero weights", {-0.0f, 0.25f, 0.5f, 0.25f, -0.0f}, 5, 2, true, false, 40, 36, 2, 0, 2},
    // Sums far past the sample range, unscaled: up to 200 times the maximum (past the range of signed words),
    // and far past 2^31, where a conversion to integers no longer saturates; signed ones far below 0 as well.
    {"past signed words", {40.0f, 40.0f, 40.0f, 40.0f, 40.0f}, 5, 3, false, true, 40, 36, 2, 0, 1},
    {"past the 16-bit range", {-20.0f, 40.0f, 40.0f, 40.0f, -20.0f}, 5, 1, true, true, 40, 36, 2, 0, 0},
    {"past 2^31", {1e8f, 2e8f, 3e8f, 2e8f, 1e8f}, 5, 1, false, true, 40, 36, 2, 0, 0},
    {"past 2^31 signed 16-bit", {-3e8f, 1e8f, 5e8f, 1e8f, -3e8f}, 5, 2, true, true, 40, 36, 2, 1, 0},
    {"past 2^31 11 taps", std::vector<float>(11, 3e7f), 11, 3, false, true, 45, 40, 5, 0, 0},
};

class MirroredKernels : public ::testing::TestWithParam<std::tuple<InstructionSet, size_t>> {};

TEST_P(MirroredKernels, MatchTheStraightforwardKernels) {
    const auto [target, index] = GetParam();
    const MirroredCase& c = kMirroredCases[index];
    SCOPED_TRACE(std::string(qvk::InstructionSetName(target)) + ": " + c.name);
    const std::vector<float> weights =
        !c.weights.empty() ? c.weights : (c.size > 0 ? GaussianWeights(c.size) : NudgedLast(GaussianWeights(-c.size)));
    const int32_t size = static_cast<int32_t>(weights.size());
    Random random(static_cast<uint32_t>(index) + 1);
    const int32_t bytesPerPixel = c.channels * (c.sixteen ? 2 : 1);
    Lines rowInput(random, c.input * bytesPerPixel, c.input, false);
    rowInput.FillSamples(random, c.alphabet, c.sixteen);
    Lines columnInput(random, c.output * bytesPerPixel, c.input, false);
    columnInput.FillSamples(random, c.alphabet, c.sixteen);
    // Masks of every kind: clear, opaque and between.
    Lines rowMask(random, c.input, c.input, false);
    rowMask.FillSamples(random, 0, false);
    Lines columnMask(random, c.output, c.input, false);
    columnMask.FillSamples(random, 0, false);
    const KernelCase passes{
        weights, -(size / 2), c.channels, c.sixteen,     c.noEdgeRenormalise,      c.input, c.output, c.offset,
        c.input, c.output,    c.offset,   c.firstColumn, c.output - c.firstColumn, false};
    ExpectPlainPassesMatch(target, passes, rowInput, columnInput, random);
    ExpectMaskedPassesMatch(target, passes, rowInput, rowMask, columnInput, columnMask, random);
}

INSTANTIATE_TEST_SUITE_P(FastPath, MirroredKernels,
                         ::testing::Combine(::testing::ValuesIn(FastTargets()),
                                            ::testing::Range(size_t{0}, std::size(kMirroredCases))),
                         [](const auto& info) {
                             std::string name = std::string(qvk::InstructionSetName(std::get<0>(info.param))) + "_" +
                                                kMirroredCases[std::get<1>(info.param)].name;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

// ---------------------------------------------------------------------------------------------------------
// Whole requests

struct Request {
    int32_t model, width, height;
    Layout sourceLayout, createdLayout;
    bool provideCopy;
    int32_t tileWidth, tileHeight, fullScale;
    std::optional<int32_t> cancelAtReport;  // the host stops the call at this report
    QVKRect rect, limit;
    qvktest::BlurParameters parameters;
    bool masked, ownsMask;
    QVKRect maskBounds;
    uint32_t pixelSeed;

    std::string Describe() const {
        std::ostringstream text;
        text << "model " << model << " " << width << " x " << height << ", source padding " << sourceLayout.padding
             << (sourceLayout.bottomUp ? " bottom-up" : "") << ", created padding " << createdLayout.padding
             << (createdLayout.bottomUp ? " bottom-up" : "") << (provideCopy ? ", host copy" : ", engine copy")
             << ", tiles " << tileWidth << " x " << tileHeight << ", full scale " << fullScale
             << (cancelAtReport ? ", cancelled at report " + std::to_string(*cancelAtReport) : "") << ", rect "
             << qvktest::ToString(rect) << ", limit " << qvktest::ToString(limit) << ", sigma " << parameters.sigma
             << " size " << parameters.kernelSize << " noEdge " << parameters.noEdgeRenormalise;
        if (masked) text << ", mask " << qvktest::ToString(maskBounds) << (ownsMask ? " owned" : "");
        return text.str();
    }
};

Request RandomRequest(Random& random) {
    Request r;
    r.model = Between(random, 1, 8);
    r.width = Between(random, 1, 160);
    r.height = Between(random, 1, 120);
    const auto layout = [&] { return Layout{Between(random, 0, 2) * Between(random, 0, 7), OneIn(random, 3), true}; };
    r.sourceLayout = layout();
    r.createdLayout = layout();
    r.provideCopy = OneIn(random, 2);
    const auto tile = [&] { return OneIn(random, 4) ? Between(random, 1, 12) : Between(random, 13, 300); };
    r.tileWidth = tile();
    r.tileHeight = tile();
    r.fullScale = OneIn(random, 3) ? Between(random, 1, 20) : Between(random, 21, 5000);
    if (OneIn(random, 6)) r.cancelAtReport = Between(random, 0, 40);
    // The rectangle overlaps the image, possibly reaching past it; the limit and the mask's bounds mostly
    // overlap the rectangle, and now and then miss it (the request then fails on both paths alike).
    const auto span = [&](int32_t extent) {
        const int32_t low = Between(random, -10, extent - 1);
        return std::make_pair(low, Between(random, std::max(low, 0), extent + 10));
    };
    const auto [left, right] = span(r.width);
    const auto [top, bottom] = span(r.height);
    r.rect = qvktest::Rect(left, right, top, bottom);
    const auto near = [&](QVKRect around, int32_t reach) {
        const auto side = [&](int32_t at) { return at + Between(random, -reach, reach); };
        QVKRect near{side(around.left), side(around.right), side(around.top), side(around.bottom)};
        if (near.right < near.left) std::swap(near.left, near.right);
        if (near.bottom < near.top) std::swap(near.top, near.bottom);
        return near;
    };
    r.limit = OneIn(random, 2) ? qvktest::kNoLimit : near(r.rect, 12);
    r.parameters = RandomKernelParameters(random);
    r.masked = OneIn(random, 2);
    r.ownsMask = OneIn(random, 2);
    r.maskBounds = near(r.rect, 8);
    r.pixelSeed = static_cast<uint32_t>(random());
    return r;
}

// The outcome of one request as the host saw it.
struct Seen {
    bool ok;
    QVKRect resultRect;
    std::vector<uint8_t> pixels, mask;
    std::vector<std::string> calls;
    bool paddingIntact = true;
    std::vector<std::string> violations;
};

Seen RunRequest(const Request& r, InstructionSet target) {
    qvktest::ForcedInstructionSet forced(target);
    TestHost host;
    host.createdLayout = r.createdLayout;
    host.provideCopy = r.provideCopy;
    host.tileWidth = r.tileWidth;
    host.tileHeight = r.tileHeight;
    host.EnableProgress(r.fullScale);
    host.cancelAtReport = r.cancelAtReport;
    const QVKImageHandle source = host.AddImage(r.model, r.width, r.height, r.sourceLayout);
    host.FillRandom(source, r.pixelSeed);
    if (r.masked) {
        const QVKImageHandle mask = host.AddImage(2, r.maskBounds.right - r.maskBounds.left + 1,
                                                  r.maskBounds.bottom - r.maskBounds.top + 1, r.sourceLayout);
        // Transparent runs as well as partial opacity.
        Random random(r.pixelSeed + 1);
        for (int32_t y = 0; y < host.Height(mask); ++y)
            for (int32_t x = 0; x < host.Width(mask); ++x)
                host.SetSample(mask, x, y, 0, OneIn(random, 3) ? 0 : static_cast<uint32_t>(random() % 256));
        host.SetMask(source, mask, r.maskBounds, r.ownsMask);
    }
    const qvktest::BlurOutcome outcome = qvktest::Blur(host, source, r.rect, r.limit, r.parameters);
    Seen seen{outcome.ok, outcome.resultRect, {}, {}, host.CallTexts(), true, host.Violations()};
    if (outcome.ok) {
        seen.pixels = host.Pixels(outcome.result);
        if (const QVKImageHandle attached = host.AttachedMask(outcome.result)) seen.mask = host.Pixels(attached);
    }
    for (uintptr_t id = 1; id < 64; ++id) {
        const QVKImageHandle image = reinterpret_cast<QVKImageHandle>(id);
        if (host.Exists(image) && !host.PaddingIntact(image)) seen.paddingIntact = false;
    }
    return seen;
}

class BlurRequestsDifferential : public ::testing::TestWithParam<Param> {};

// Pixels, attached mask, result rectangle and every host call with its arguments (progress positions
// included) are those of the straightforward path; no row padding is touched.
TEST_P(BlurRequestsDifferential, MatchTheStraightforwardPath) {
    const auto [target, seed] = GetParam();
    Random random(seed);
    const Request request = RandomRequest(random);
    SCOPED_TRACE("seed " + std::to_string(seed) + " " + qvk::InstructionSetName(target) + ": " + request.Describe());
    const Seen expected = RunRequest(request, InstructionSet::kScalar);
    const Seen seen = RunRequest(request, target);
    EXPECT_EQ(seen.ok, expected.ok);
    EXPECT_TRUE(seen.resultRect == expected.resultRect);
    EXPECT_TRUE(seen.pixels == expected.pixels) << "result pixels";
    EXPECT_TRUE(seen.mask == expected.mask) << "attached mask";
    EXPECT_EQ(seen.calls, expected.calls);
    EXPECT_TRUE(seen.paddingIntact);
    EXPECT_TRUE(seen.violations.empty());
}

INSTANTIATE_TEST_SUITE_P(FastPath, BlurRequestsDifferential,
                         ::testing::Combine(::testing::ValuesIn(FastTargets()), ::testing::Range(1u, 33u)), ParamName);

}  // namespace
