// The `gegl` tool runs both operations on PNG files that ImageMagick wrote (8 and 16 bits, gray and RGB, with
// and without alpha), once as it comes and once on 8 threads with 64 x 64 tiles, and its output must hold
// exactly the samples of the command-line tool's output for the same parameters. Files are compared by their
// decoded samples, not their bytes: the two programs write different ancillary chunks.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace qvkgegl {
namespace {

constexpr int kWidth = 83;
constexpr int kHeight = 67;

struct InputCase {
    const char* name;
    int colourType;
    int bitDepth;
};

const InputCase kInputs[] = {
    {"gray8", PNG_COLOR_TYPE_GRAY, 8},   {"gray-alpha8", PNG_COLOR_TYPE_GRAY_ALPHA, 8},
    {"rgb8", PNG_COLOR_TYPE_RGB, 8},     {"rgba8", PNG_COLOR_TYPE_RGB_ALPHA, 8},
    {"gray16", PNG_COLOR_TYPE_GRAY, 16}, {"gray-alpha16", PNG_COLOR_TYPE_GRAY_ALPHA, 16},
    {"rgb16", PNG_COLOR_TYPE_RGB, 16},   {"rgba16", PNG_COLOR_TYPE_RGB_ALPHA, 16},
};

struct OperationCase {
    const char* name;
    std::vector<std::string> gegl;  // the operation and its properties
    std::vector<std::string> qvk;   // the same as the command-line tool's command and options
};

void PrintTo(const InputCase& input, std::ostream* os) {
    *os << input.name;
}
void PrintTo(const OperationCase& operation, std::ostream* os) {
    *os << operation.name;
}

int Floor(double relative, int extent) {
    return static_cast<int>(std::floor(relative * extent));
}

const std::vector<OperationCase>& Operations() {
    static const std::vector<OperationCase> operations = {
        {"blur", {"qvk:gaussian-blur", "std-dev=2.5"}, {"blur", "--sigma", "2.5"}},
        {"blur-even-kernel-unrenormalised",
         {"qvk:gaussian-blur", "std-dev=1.3", "kernel-size=6", "edge-renormalise=false"},
         {"blur", "--sigma", "1.3", "--kernel-size", "6", "--no-edge-renormalise"}},
        {"blur-wide", {"qvk:gaussian-blur", "std-dev=21"}, {"blur", "--sigma", "21"}},
        {"spot", {"qvk:spot"}, {"spot", "--spot-size", "100", "--sharpness", "10"}},
        {"spot-off-centre-lightened",
         {"qvk:spot", "spot-size=30", "sharpness=3", "centre-x=0.25", "centre-y=0.7", "apply-darkening=true",
          "darkening=-40"},
         {"spot", "--spot-size", "30", "--sharpness", "3", "--centre",
          std::to_string(Floor(0.25, kWidth)) + "," + std::to_string(Floor(0.7, kHeight)), "--darkening", "-40"}},
    };
    return operations;
}

void WriteInput(const std::string& path, const InputCase& input) {
    ASSERT_EQ(WriteImageMagickPng(path, input.colourType, input.bitDepth, kWidth, kHeight), "");
}

class GeglToolTest : public testing::TestWithParam<std::tuple<InputCase, OperationCase>> {};

TEST_P(GeglToolTest, OutputHasTheSamplesOfTheCommandLineTool) {
    const auto& [input, operation] = GetParam();
    ScratchDirectory scratch;
    const std::string in = scratch / "in.png";
    ASSERT_NO_FATAL_FAILURE(WriteInput(in, input));

    const std::string cliOut = scratch / "cli.png";
    std::vector<std::string> qvkArguments = operation.qvk;
    qvkArguments.insert(qvkArguments.begin() + 1, {in, cliOut});
    qvkArguments.push_back("--quiet");
    const RunResult cli = RunProgram(QVK_CLI, qvkArguments);
    ASSERT_EQ(cli.status, 0) << cli.err;
    const PngSamples expected = ReadPngSamples(cliOut);

    const std::vector<std::vector<std::string>> schedules = {
        {}, {"GEGL_THREADS=8", "GEGL_TILE_SIZE=64x64", "GEGL_CHUNK_SIZE=4096"}};
    for (const std::vector<std::string>& schedule : schedules) {
        SCOPED_TRACE(schedule.empty() ? "GEGL's defaults" : "8 threads, 64 x 64 tiles");
        const std::string geglOut = scratch / "gegl.png";
        std::vector<std::string> arguments = {in, "--"};
        arguments.insert(arguments.end(), operation.gegl.begin(), operation.gegl.end());
        arguments.insert(arguments.end(),
                         {"gegl:png-save", "path=" + geglOut, "bitdepth=" + std::to_string(input.bitDepth)});
        std::vector<std::string> environment = schedule;
        environment.push_back("GEGL_PATH=" QVK_GEGL_PATH);
        const RunResult gegl = RunProgram(QVK_GEGL_TOOL, arguments, environment);
        ASSERT_EQ(gegl.status, 0) << gegl.err;
        EXPECT_EQ(gegl.err.find("WARNING"), std::string::npos) << gegl.err;
        EXPECT_EQ(Difference(expected, ReadPngSamples(geglOut)), "");
    }
}

std::string CaseName(const testing::TestParamInfo<GeglToolTest::ParamType>& info) {
    std::string name = std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    for (char& c : name)
        if (c == '-') c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(FilesAndOperations, GeglToolTest,
                         testing::Combine(testing::ValuesIn(kInputs), testing::ValuesIn(Operations())), CaseName);

}  // namespace
}  // namespace qvkgegl

namespace qvkgegl {
namespace {

// GEGL 0.4.42's tool, writing with -o after a whole-image operation (its own gegl:stretch-contrast too),
// checks its tile cache at exit and finds it not yet empty; that notice is GEGL's, not the operations'.
std::string WithoutShutdownNotice(const std::string& err) {
    std::istringstream lines(err);
    std::string line, kept;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.find("gegl_tile_cache_destroy") == std::string::npos) kept += line + "\n";
    }
    return kept;
}

bool AllZero(const PngSamples& image) {
    return std::all_of(image.samples.begin(), image.samples.end(), [](uint8_t byte) { return byte == 0; });
}

// Without its engine the module still loads and GEGL goes on: each operation says why on stderr and its
// output is empty, never partly filtered.
TEST(GeglToolFailureTest, WithoutTheEngineEachOperationWarnsAndLeavesItsOutputEmpty) {
    ScratchDirectory scratch;
    const std::string in = scratch / "in.png";
    ASSERT_EQ(WriteImageMagickPng(in, PNG_COLOR_TYPE_RGB_ALPHA, 8, kWidth, kHeight), "");
    for (const char* operation : {"qvk:gaussian-blur", "qvk:spot"}) {
        SCOPED_TRACE(operation);
        const std::string out = scratch / "out.png";
        const RunResult gegl =
            RunProgram(QVK_GEGL_TOOL, {in, "--", operation, "gegl:png-save", "path=" + out, "bitdepth=8"},
                       {"GEGL_PATH=" QVK_GEGL_PATH, "QVK_FILTERS_LIBRARY=" + (scratch / "missing.so")});
        EXPECT_EQ(gegl.status, 0) << gegl.err;
        EXPECT_NE(gegl.err.find(std::string(operation) + ": cannot load the filter library"), std::string::npos)
            << gegl.err;
        EXPECT_TRUE(AllZero(ReadPngSamples(out)));
    }
}

// The README's install and its two gegl commands: the module installed under a prefix finds the library
// installed beside it, through GEGL_PATH alone.
TEST(GeglInstallTest, TheReadmeCommandsRunOnAnInstalledTree) {
    ScratchDirectory scratch;
    const std::string prefix = scratch / "prefix";
    const RunResult install = RunProgram(QVK_CMAKE, {"--install", QVK_BUILD_DIR, "--prefix", prefix});
    ASSERT_EQ(install.status, 0) << install.err;
    const std::string modules = prefix + "/" QVK_INSTALL_LIBDIR "/gegl-0.4";
    const std::string in = scratch / "photo.png";
    ASSERT_EQ(WriteImageMagickPng(in, PNG_COLOR_TYPE_RGB, 8, kWidth, kHeight), "");
    const std::vector<std::vector<std::string>> commands = {
        {in, "-o", scratch / "soft.png", "--", "qvk:gaussian-blur", "std-dev=3"},
        {in, "-o", scratch / "spot.png", "--", "qvk:spot", "spot-size=60", "sharpness=4", "apply-darkening=true",
         "darkening=40"}};
    for (const std::vector<std::string>& command : commands) {
        const RunResult gegl =
            RunProgram(QVK_GEGL_TOOL, command, {"GEGL_PATH=" + modules + ":" QVK_GEGL_PLUGINS_DIRECTORY});
        EXPECT_EQ(gegl.status, 0) << gegl.err;
        EXPECT_EQ(WithoutShutdownNotice(gegl.err), "");
        const PngSamples out = ReadPngSamples(command[2]);
        EXPECT_EQ(out.width, static_cast<uint32_t>(kWidth));
        EXPECT_FALSE(AllZero(out));
    }
}

}  // namespace
}  // namespace qvkgegl
