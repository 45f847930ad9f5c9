// qvk end to end: files in, files out, exit statuses and messages, and results equal to the engine's own.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <tiffio.h>

#include <cstring>
#include <filesystem>
#include <map>

#include "CliSupport.h"

namespace qvkcli {
namespace {

using qvk::Image;

// Runs the command-line tool as a separate process on files in a scratch directory and judges it
// by exit status, streams and output files. A typical test writes seeded pixels, runs the tool,
// reads the output back and compares it with the same filter called directly through the engine
// library. Because both sides must agree exactly, an option on the command line and the matching
// reference argument have to change together. The parameterised fixtures below build on this one
// and add a table of cases.
class Cli : public ::testing::Test {
protected:
    // The scratch directory is handed over for the run's own use. Failures compares the directory
    // listing before and after a run, so nothing of the capture may remain there.
    RunResult Qvk(const std::vector<std::string>& arguments) { return RunProgram(QVK_CLI, arguments, dir.Path()); }
    // Runs qvk and expects success with nothing on stderr (the progress bar is off when stderr is a file).
    void QvkOk(const std::vector<std::string>& arguments) {
        const RunResult result = Qvk(arguments);
        // A fatal assertion inside a helper returns from the helper only. The calling test goes on
        // after a failed run, so later failures about the output may just follow from this one.
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
    }

    // GoogleTest builds a new fixture object for each test and each parameter, so file names such
    // as out.png can be reused without one test seeing another's files.
    ScratchDirectory dir;
};

// The fields run left, right, top, bottom, and the edges are inclusive: a 37 x 23 image gives {0,
// 36, 0, 22}.
QVKRect Bounds(const Image& image) {
    return {0, image.width - 1, 0, image.height - 1};
}
// With inclusive edges, a right edge one below the left one makes the rectangle empty, which
// ReferenceBlur takes as no limit on the result.
QVKRect kNoLimit{0, -1, 0, -1};

// --- files of every colour model ------------------------------------------------------------------------

struct FileCase {
    // Also the source of the test's name, so the pair of input and output extension must be unique
    // in the table.
    const char* input;  // file name: its extension picks the format
    // Used twice: to generate the pixels, and as the model the file must have when read back.
    int32_t model;
    // Must be false for JPEG rows, since that format has no alpha channel.
    bool alpha;
    // Has to start with "out.", because the name generator drops the first four characters to get
    // the extension.
    const char* output;
};

// The output format has to be able to hold the input's model: CMYK rows go to TIFF or JPEG, since
// PNG output of CMYK is refused. The spellings .tiff, .jpeg and .JPG are there so that the choice
// of format is tried with the longer extensions and with capitals.
const FileCase kFileCases[] = {
    {"gray8.png", qvk::kGray8, false, "out.png"},   {"gray8a.png", qvk::kGray8, true, "out.png"},
    {"rgb8.png", qvk::kRgb8, false, "out.png"},     {"rgba8.png", qvk::kRgb8, true, "out.png"},
    {"gray16.png", qvk::kGray16, false, "out.png"}, {"gray16a.png", qvk::kGray16, true, "out.png"},
    {"rgb16.png", qvk::kRgb16, false, "out.png"},   {"rgba16.png", qvk::kRgb16, true, "out.png"},
    {"gray8.tif", qvk::kGray8, false, "out.tif"},   {"rgb8.tif", qvk::kRgb8, false, "out.tif"},
    {"lab8.tif", qvk::kLab8, false, "out.tif"},     {"cmyk8.tif", qvk::kCmyk8, false, "out.tiff"},
    {"gray16.tif", qvk::kGray16, false, "out.tif"}, {"rgb16.tif", qvk::kRgb16, false, "out.tif"},
    {"cmyk16.tif", qvk::kCmyk16, false, "out.tif"}, {"rgba8.tif", qvk::kRgb8, true, "out.tif"},
    {"gray16a.tif", qvk::kGray16, true, "out.tif"}, {"cmyka16.tif", qvk::kCmyk16, true, "out.tif"},
    {"gray8.jpg", qvk::kGray8, false, "out.png"},   {"rgb8.jpg", qvk::kRgb8, false, "out.png"},
    {"cmyk8.jpg", qvk::kCmyk8, false, "out.tif"},   {"rgb8.jpeg", qvk::kRgb8, false, "out.JPG"},
    {"cmyk8.jpeg", qvk::kCmyk8, false, "out.jpg"},
};

// GoogleTest finds this by argument-dependent lookup and uses it to show the parameter. Without it
// a failure would show the raw bytes of the struct.
void PrintTo(const FileCase& c, std::ostream* out) {
    *out << c.input << " -> " << c.output;
}

// Asks the same path-to-format function as the library code, so out.JPG counts as JPEG here too.
bool IsJpeg(const std::string& name) {
    return qvk::FormatForPath(name) == qvk::Format::Jpeg;
}

// Takes one row of the table through three steps: WriteInput creates the file, the test runs the
// tool on it, and ExpectOutput compares the tool's file with the engine's result.
class Files : public Cli, public ::testing::WithParamInterface<FileCase> {
protected:
    // The input file, and the pixels the tool reads from it (a JPEG's are its decoded ones).
    Image WriteInput() {
        const FileCase& c = GetParam();
        // The size and the seed 7 are repeated in ReadBackAsWrittenAndDescribedByInfo, which
        // regenerates the same pixels to compare them. Changing them in one place only breaks that
        // test.
        WriteImage(dir / c.input, RandomImage(37, 23, c.model, c.alpha, 7));
        // The reference has to start from the decoded pixels. Starting from the generated ones
        // would count the loss of JPEG encoding as an error of the filter.
        return ReadImage(dir / c.input);
    }
    // A JPEG output is compared as what the expected pixels become through the same encoder.
    void ExpectOutput(const Image& expected) {
        const std::string output = dir / GetParam().output;
        if (IsJpeg(output)) {
            // Neither filter test passes --quality or --subsampling, so this equality holds only
            // while WriteImage and the tool use the same JPEG settings by default.
            WriteImage(dir / "expected.jpg", expected);
            EXPECT_EQ(Difference(ReadImage(dir / "expected.jpg"), ReadImage(output)), "");
        } else {
            EXPECT_EQ(Difference(expected, ReadImage(output)), "");
        }
    }
};

TEST_P(Files, ReadBackAsWrittenAndDescribedByInfo) {
    const FileCase& c = GetParam();
    const Image written = RandomImage(37, 23, c.model, c.alpha, 7);
    const Image read = WriteInput();
    // JPEG is lossy, so its pixels cannot be expected back exactly. The size, model and alpha
    // checks below still apply to it.
    if (!IsJpeg(c.input)) {
        EXPECT_EQ(Difference(written, read), "");
    }
    EXPECT_EQ(read.model, c.model);
    EXPECT_EQ(read.HasAlpha(), c.alpha);
    const RunResult info = Qvk({"info", dir / c.input});
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("size: 37 x 23 pixels"), std::string::npos) << info.out;
    // The " (" after the number ends it, so a model 1 could not be satisfied by a line that reads
    // 12.
    EXPECT_NE(info.out.find("colour model: " + std::to_string(c.model) + " ("), std::string::npos) << info.out;
    EXPECT_NE(info.out.find(c.alpha ? "alpha: yes" : "alpha: no"), std::string::npos) << info.out;
}

TEST_P(Files, BlurEqualsTheEngineOnTheSamePixels) {
    const FileCase& c = GetParam();
    const Image input = WriteInput();
    // 37 x 23 is not a multiple of 16 x 8, so whole tiles cannot cover the image exactly. With
    // three threads the result must still equal a single engine call, which shows any seam between
    // tiles.
    QvkOk({"blur", dir / c.input, dir / c.output, "--sigma", "1.3", "--tile", "16x8", "--threads", "3"});
    // Giving the image bounds as the limit too keeps the result at the input's size. The kernel
    // size 0 stands for a command line without --kernel-size.
    ExpectOutput(ReferenceBlur(qvk::EngineLibrary(QVK_LIBRARY), input, Bounds(input), Bounds(input), 1.3f, 0, false));
}

TEST_P(Files, SpotEqualsTheEngineOnTheSamePixels) {
    const FileCase& c = GetParam();
    const Image input = WriteInput();
    QvkOk({"spot", dir / c.input, dir / c.output, "--spot-size", "20", "--sharpness", "2", "--darkening", "30",
           "--centre", "10,7"});
    // In the order of the fields: centre 10,7, spot size 20, sharpness 2, then a flag that
    // darkening is given and its value 30. These repeat the command line above and must follow it.
    qvk::SpotParameters parameters{10, 7, 20, 2, true, 30};
    ExpectOutput(ReferenceSpot(qvk::EngineLibrary(QVK_LIBRARY), input, parameters));
}

// Runs each test of Files once for each table row and gives it a readable name in place of an
// index.
INSTANTIATE_TEST_SUITE_P(EveryModel, Files, ::testing::ValuesIn(kFileCases),
                         [](const ::testing::TestParamInfo<FileCase>& info) {
                             // The input gray8.png with the output out.png becomes
                             // gray8_png_to_png.
                             std::string name = info.param.input;
                             // GoogleTest accepts only letters, digits and underscores in a
                             // parameter name, so the dot has to go. The cast matters because
                             // isalnum is undefined for a negative char.
                             for (char& ch : name)
                                 ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return name + "_to_" + std::string(info.param.output).substr(4);
                         });

TEST_F(Cli, SpotCentreDefaultsToTheImageCentre) {
    // An odd width and an even height show how the default centre is rounded.
    const Image input = RandomImage(41, 30, qvk::kRgb8, false, 3);
    WriteImage(dir / "in.png", input);
    QvkOk({"spot", dir / "in.png", dir / "out.png", "--spot-size", "20", "--sharpness", "1"});
    // The halves are rounded down: 41 / 2 gives 20 and 30 / 2 gives 15. The false flag matches the
    // missing --darkening.
    qvk::SpotParameters parameters{20, 15, 20, 1, false, 0};
    EXPECT_EQ(Difference(ReferenceSpot(qvk::EngineLibrary(QVK_LIBRARY), input, parameters), ReadImage(dir / "out.png")),
              "");
}

// --- blur options: regions, growth, kernel sizes, threads -------------------------------------------------

struct BlurCase {
    // Becomes part of the test name, so it must be unique and made of letters and digits.
    const char* name;
    // These go to the tool, while the fields below describe the same request to the reference
    // call. A row is only meaningful if both say the same.
    std::vector<std::string> options;
    // Passed to the tool by the test itself, so it must not be repeated among the options.
    float sigma;
    // Set to 0 when the options name no size, so that it follows from sigma.
    int32_t kernelSize;
    bool noEdgeRenormalise;
    // Chooses the reference without a limit, so its result is larger than the input.
    bool grow;
    // Written with inclusive edges and before clipping. Empty means that the whole image is
    // blurred.
    std::optional<QVKRect> region;  // as given: X, Y and size
};

// A region X,Y,WIDTH,HEIGHT turns into left X, right X+WIDTH-1, top Y, bottom Y+HEIGHT-1. So
// 5,3,20,10 is {5, 24, 3, 12}, and -4,-4,12,9 is {-4, 7, -4, 4}, of which the 8 x 5 pixels from
// 0,0 to 7,4 lie in the image.
const BlurCase kBlurCases[] = {
    {"Plain", {}, 2.0f, 0, false, false, {}},
    {"NoEdgeRenormalise", {"--no-edge-renormalise"}, 2.0f, 0, true, false, {}},
    {"KernelSize", {"--kernel-size", "5"}, 2.0f, 5, false, false, {}},
    {"GrowOddKernel", {"--grow"}, 1.0f, 0, false, true, {}},
    {"GrowEvenKernelIsLopsided", {"--grow", "--kernel-size", "4"}, 1.0f, 4, false, true, {}},
    {"GrowOnThreads", {"--grow", "--threads", "5"}, 1.5f, 0, false, true, {}},
    {"Region", {"--region", "5,3,20,10"}, 1.5f, 0, false, false, QVKRect{5, 24, 3, 12}},
    {"RegionClippedToTheImage", {"--region", "-4,-4,12,9"}, 1.5f, 0, false, false, QVKRect{-4, 7, -4, 4}},
    {"RegionOnThreads", {"--region", "2,1,30,20", "--threads", "4"}, 3.0f, 0, false, false, QVKRect{2, 31, 1, 20}},
};

void PrintTo(const BlurCase& c, std::ostream* out) {
    *out << c.name;
}

// The bool adds an alpha channel to the input, so each row is tried on opaque and on partly
// transparent pixels.
class BlurOptions : public Cli, public ::testing::WithParamInterface<std::tuple<BlurCase, bool>> {};

TEST_P(BlurOptions, EqualTheEngineCall) {
    const BlurCase& c = std::get<0>(GetParam());
    const bool alpha = std::get<1>(GetParam());
    const Image input = RandomImage(37, 23, qvk::kRgb8, alpha, 11);
    WriteImage(dir / "in.png", input);
    // to_string writes six decimals, for example 1.500000, so the tool gets the very sigma of the
    // reference only if six decimals can express it. The table's values 1, 1.5, 2 and 3 all
    // qualify.
    std::vector<std::string> arguments{"blur", dir / "in.png", dir / "out.png", "--sigma", std::to_string(c.sigma)};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    QvkOk(arguments);

    const qvk::EngineLibrary engine(QVK_LIBRARY);
    Image expected;
    if (c.region) {
        // The blurred rectangle, put back into a copy of the input.
        const QVKRect r{std::max(c.region->left, 0), std::min(c.region->right, input.width - 1),
                        std::max(c.region->top, 0), std::min(c.region->bottom, input.height - 1)};
        const Image blurred = ReferenceBlur(engine, input, r, r, c.sigma, c.kernelSize, c.noEdgeRenormalise);
        // Pixels outside the region must come out unchanged, so the copy supplies them and the
        // loops overwrite only the region.
        expected = input;
        const size_t pixelBytes = qvk::BytesPerPixel(input.model);
        for (int32_t y = r.top; y <= r.bottom; ++y) {
            for (int32_t x = r.left; x <= r.right; ++x) {
                // The blurred image covers only the region and starts at its corner. For the
                // region 5,3,20,10 the pixel at 5,3 is index 0 there and index 3 * 37 + 5 = 116 in
                // the full image.
                const size_t from = static_cast<size_t>(y - r.top) * blurred.width + (x - r.left);
                const size_t to = static_cast<size_t>(y) * input.width + x;
                std::memcpy(&expected.pixels[to * pixelBytes], &blurred.pixels[from * pixelBytes], pixelBytes);
                // Alpha lies in a plane of its own, apart from the colour bytes. One byte per
                // pixel is right here because the input is an 8-bit model.
                if (alpha) expected.alpha[to] = blurred.alpha[from];
            }
        }
    } else {
        // Without --grow the limit equals the image, which cuts off what the kernel spreads past
        // the edges.
        expected = ReferenceBlur(engine, input, Bounds(input), c.grow ? kNoLimit : Bounds(input), c.sigma, c.kernelSize,
                                 c.noEdgeRenormalise);
    }
    const Image output = ReadImage(dir / "out.png");
    EXPECT_EQ(Difference(expected, output), "");
    // Difference already compares sizes, but only with the reference. This ties the size to the
    // input itself, in case the reference came out wrong as well.
    if (!c.grow) {
        EXPECT_EQ(output.width, input.width);
        EXPECT_EQ(output.height, input.height);
    }
}

// Nine rows times two alpha settings give 18 tests, named like Region_Alpha and Region_Opaque.
INSTANTIATE_TEST_SUITE_P(Table, BlurOptions, ::testing::Combine(::testing::ValuesIn(kBlurCases), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<BlurCase, bool>>& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_Alpha" : "_Opaque");
                         });

TEST_F(Cli, GrowGivesTheWholeReachOfTheKernel) {
    WriteImage(dir / "in.png", RandomImage(20, 10, qvk::kGray8, false, 1));
    // sigma 1: 7 taps, 3 on each side; 4 taps: offsets -2..1, so 1 more on the left and top, 2 on the others.
    const std::vector<std::tuple<std::vector<std::string>, int32_t, int32_t>> cases = {
        {{"--sigma", "1"}, 26, 16}, {{"--sigma", "1", "--kernel-size", "4"}, 23, 13}, {{"--sigma", "2"}, 30, 20}};
    // The sizes are fixed numbers rather than reference results, so a wrong reach shared by tool
    // and reference would show here. From 20 x 10, 3 pixels on each side give 26 x 16, the
    // lopsided 1 + 2 gives 23 x 13, and sigma 2 adds 5 on each side for 30 x 20.
    for (const auto& [options, width, height] : cases) {
        std::vector<std::string> arguments{"blur", dir / "in.png", dir / "out.png", "--grow"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        QvkOk(arguments);
        const Image output = ReadImage(dir / "out.png");
        EXPECT_EQ(output.width, width) << options[1];
        EXPECT_EQ(output.height, height) << options[1];
    }
}

TEST_F(Cli, ThreadCountsChangeNoByte) {
    // 61 x 53 needs at least 16 tiles of 16 x 16. The largest thread counts below, 53 and 200, are
    // more than such a grid has tiles, and 200 is also more than the image has rows.
    WriteImage(dir / "in.png", RandomImage(61, 53, qvk::kRgb16, true, 5));
    std::string first;
    for (const char* threads : {"1", "2", "3", "7", "53", "200"}) {
        QvkOk({"blur", dir / "in.png", dir / "out.png", "--sigma", "2.5", "--tile", "16x16", "--threads", threads});
        const std::string bytes = ReadBytes(dir / "out.png");
        // The single-threaded run comes first and serves as the reference for the others.
        if (first.empty()) first = bytes;
        // Whole files are compared, so the encoding must be repeatable too. EXPECT_TRUE keeps two
        // binary files out of the failure message.
        EXPECT_TRUE(bytes == first) << "--threads " << threads;
    }
}

TEST_F(Cli, MaskWeightedBlurLeavesNoDarkHaloAtTransparentEdges) {
    // A white opaque square on a transparent frame whose colour is black.
    Image input(40, 40, qvk::kRgb8, true);
    // The square covers 10 to 29 both ways, which leaves a frame 10 pixels wide for the blur at
    // sigma 3 to spread into.
    for (int32_t y = 10; y < 30; ++y) {
        for (int32_t x = 10; x < 30; ++x) {
            std::memset(input.Row(y) + 3 * x, 255, 3);
            input.alpha[static_cast<size_t>(y) * 40 + x] = 255;
        }
    }
    WriteImage(dir / "in.png", input);
    QvkOk({"blur", dir / "in.png", dir / "out.png", "--sigma", "3"});
    // ReadImageFile is used instead of ReadImage because the layout description is needed as well.
    const qvk::ReadResult read = qvk::ReadImageFile(dir / "out.png");
    ASSERT_EQ(read.description.layout, "RGB + alpha");
    const Image& output = read.image;
    int partlyTransparent = 0;
    for (size_t i = 0; i < output.alpha.size(); ++i) {
        // A fully transparent pixel shows no colour, so its colour is not checked.
        if (output.alpha[i] == 0) continue;
        // The comparison counts as 1 for alpha 1 to 254, the values a blurred edge leaves.
        partlyTransparent += output.alpha[i] < 255;
        for (int c = 0; c < 3; ++c) {
            // When colour is weighted by alpha, only the white pixels contribute and every visible
            // pixel stays at 255. A plain average would mix in the black frame: half white and
            // half black would give about 128.
            ASSERT_EQ(output.pixels[3 * i + c], 255) << "dark halo at (" << i % 40 << ", " << i / 40 << ")";
        }
    }
    // Guards against an empty success: an unblurred copy of the input would pass the colour check
    // too.
    EXPECT_GT(partlyTransparent, 0) << "the alpha was not blurred";
}

// --- failures: exit status, one clear line, no output, an existing output untouched --------------------

struct FailureCase {
    std::vector<std::string> arguments;  // IN: an RGB PNG, RGBA: an RGBA PNG, OUT: the output, DIR: the scratch
    // In the table, 2 stands for a request that is wrong or impossible, 3 for a file or library
    // that cannot be used, 1 for a filter that failed, and 130 for an interrupt, the shell's 128
    // plus the number 2 of SIGINT.
    int status;
    // Only a fragment the error line must contain, so rows can leave out wording that does not
    // matter to them. DIR in it is replaced by the scratch path.
    const char* message;
};

// Numeric rows sit just outside a limit where possible, such as 19.99 and 500.01 for a range of 20
// to 500. IN is 8 x 6, so the region 100,0,5,5 misses it entirely. At sigma 0.05 a Gaussian one
// pixel from the centre is e^-200 of its peak, which is why the outer weights round to zero.
const FailureCase kFailures[] = {
    {{}, 2, "no command given"},
    {{"frobnicate"}, 2, "unknown command 'frobnicate'"},
    {{"blur", "IN"}, 2, "this command takes IN and OUT"},
    {{"blur", "IN", "OUT"}, 2, "blur needs --sigma"},
    {{"blur", "IN", "OUT", "--sigma", "0"}, 2, "--sigma must be a number above 0 and at most 800"},
    {{"blur", "IN", "OUT", "--sigma", "-1"}, 2, "--sigma must be a number above 0 and at most 800, not '-1'"},
    {{"blur", "IN", "OUT", "--sigma", "nan"}, 2, "--sigma must be a number above 0"},
    {{"blur", "IN", "OUT", "--sigma=inf"}, 2, "--sigma must be a number above 0"},
    {{"blur", "IN", "OUT", "--sigma", "800.5"}, 2, "--sigma must be a number above 0 and at most 800"},
    {{"blur", "IN", "OUT", "--sigma", "2x"}, 2, "not '2x'"},
    {{"blur", "IN", "OUT", "--sigma", "0.05"},
     2,
     "kernel of 3 taps: its outer weights round to zero (use a larger --sigma or --kernel-size 1"},
    {{"blur", "IN", "OUT", "--sigma", "0.05", "--kernel-size", "5"},
     2,
     "(use a larger --sigma or a smaller --kernel-size)"},
    {{"blur", "IN", "OUT", "--sigma", "1", "--kernel-size", "0"}, 2, "--kernel-size must be a whole number"},
    {{"blur", "IN", "OUT", "--sigma", "1", "--kernel-size", "4002"}, 2, "from 1 to 4001"},
    {{"blur", "IN", "OUT", "--sigma", "1", "--tile", "0x8"}, 2, "--tile must be WIDTHxHEIGHT"},
    {{"blur", "IN", "OUT", "--sigma", "1", "--tile", "16"}, 2, "--tile must be WIDTHxHEIGHT"},
    {{"blur", "IN", "OUT", "--sigma", "1", "--threads", "0"}, 2, "--threads must be a whole number from 1 to 256"},
    {{"blur", "IN", "OUT", "--sigma", "1", "--quality", "101"}, 2, "--quality must be"},
    {{"blur", "IN", "OUT", "--sigma", "1", "--region", "1,2,3"}, 2, "--region must be X,Y,WIDTH,HEIGHT"},
    {{"blur", "IN", "OUT", "--sigma", "1", "--region", "0,0,0,5"}, 2, "--region must be X,Y,WIDTH,HEIGHT"},
    {{"blur", "IN", "OUT", "--sigma", "1", "--region", "100,0,5,5"}, 2, "--region lies outside the 8 x 6 image"},
    {{"blur", "IN", "OUT", "--sigma", "1", "--region", "0,0,2147483647,5"},
     2,
     "WIDTH must be a whole number from 1 to 1073741823, not '2147483647'"},
    {{"blur", "IN", "OUT", "--sigma", "1", "--region", "0,-2000000000,5,5"}, 2, "Y must be a whole number from"},
    {{"blur", "IN", "OUT", "--sigma", "1", "--compression", "jpeg"}, 2, "--compression must be none, lzw, deflate"},
    {{"blur", "IN", "OUT", "--sigma", "1", "--subsampling", "411"}, 2, "--subsampling must be 444, 422 or 420"},
    {{"blur", "IN", "OUT", "--sigma", "1", "--quality", "90"},
     2,
     "--quality applies to JPEG output, not to PNG output"},
    {{"blur", "IN", "DIR/out.tif", "--sigma", "1", "--subsampling", "444"},
     2,
     "--subsampling applies to JPEG output, not to TIFF output"},
    {{"blur", "IN", "OUT", "--sigma", "1", "--compression", "lzw"}, 2, "for TIFF output; PNG output takes a level"},
    {{"blur", "IN", "DIR/out.tif", "--sigma", "1", "--compression", "9"},
     2,
     "--compression 0 to 9 is a PNG level; TIFF output takes none, lzw"},
    {{"blur", "IN", "DIR/out.jpg", "--sigma", "1", "--compression", "6"}, 2, "JPEG output takes none"},
    {{"blur", "IN", "OUT", "--sigma", "1", "--page", "0"}, 2, "--page must be a page number from 1"},
    {{"blur", "IN", "OUT", "--sigma", "1", "--page", "2"}, 3, "has 1 page, no page 2"},
    {{"blur", "IN", "OUT", "--sigma", "1", "--grow", "--region", "0,0,2,2"}, 2, "cannot be combined"},
    {{"blur", "IN", "OUT", "--sigma", "1", "--spot-size", "30"}, 2, "unknown option '--spot-size'"},
    {{"blur", "IN", "OUT", "--sigma", "1", "--grow=yes"}, 2, "--grow takes no value"},
    {{"blur", "IN", "OUT", "--sigma"}, 2, "--sigma needs a value"},
    {{"spot", "IN", "OUT", "--spot-size", "30", "--sharpness"}, 2, "--sharpness needs a value"},
    {{"spot", "IN", "OUT", "--spot-size", "19.99", "--sharpness", "2"},
     2,
     "--spot-size must be a number from 20 to 500"},
    {{"spot", "IN", "OUT", "--spot-size", "500.01", "--sharpness", "2"}, 2, "--spot-size must be a number from 20"},
    {{"spot", "IN", "OUT", "--spot-size", "30", "--sharpness", "0.99"}, 2, "--sharpness must be a number from 1 to 64"},
    {{"spot", "IN", "OUT", "--spot-size", "30", "--sharpness", "64.01"}, 2, "--sharpness must be a number from 1"},
    {{"spot", "IN", "OUT", "--spot-size", "30", "--sharpness", "2", "--darkening", "100.5"},
     2,
     "--darkening must be a number from -100 to 100"},
    {{"spot", "IN", "OUT", "--spot-size", "30", "--sharpness", "2", "--darkening", "-100.01"},
     2,
     "--darkening must be a number from -100 to 100"},
    {{"spot", "IN", "OUT", "--spot-size", "30", "--sharpness", "2", "--centre", "3"}, 2, "--centre must be X,Y"},
    {{"blur", "IN", "DIR/out.bmp", "--sigma", "1"}, 2, "cannot tell the output format from"},
    {{"blur", "RGBA", "DIR/out.jpg", "--sigma", "1"}, 2, "JPEG has no alpha channel"},
    {{"blur", "DIR/missing.png", "OUT", "--sigma", "1"}, 3, "cannot open DIR/missing.png: No such file"},
    {{"blur", "DIR/text.png", "OUT", "--sigma", "1"}, 3, "DIR/text.png is not a PNG, TIFF or JPEG file"},
    {{"blur", "DIR/cut.png", "OUT", "--sigma", "1"}, 3, "DIR/cut.png: damaged or unsupported PNG file"},
    {{"blur", "DIR", "OUT", "--sigma", "1"}, 3, "is not a regular file"},
    {{"blur", "IN", "DIR/no/such/dir/out.png", "--sigma", "1"}, 3, "cannot write DIR/no/such/dir/out.png"},
    {{"blur", "IN", "OUT", "--sigma", "1", "--library", "DIR/none.so"}, 3, "no filter library at DIR/none.so"},
    {{"blur", "IN", "OUT", "--sigma", "1", "--library", "DIR/text.png"}, 3, "cannot load the filter library"},
    {{"blur", "IN", "OUT", "--sigma", "1", "--library", "OLD"}, 3, "has no QVKGaussianBlur"},
    {{"spot", "IN", "OUT", "--spot-size", "30", "--sharpness", "2", "--library", "OLD"}, 3, "has no QVKSpotFilter"},
    {{"blur", "IN", "OUT", "--sigma", "1", "--library", "FAILING"}, 1, "the blur failed"},
    {{"spot", "IN", "OUT", "--spot-size", "30", "--sharpness", "2", "--library", "FAILING"},
     1,
     "the spot filter failed"},
    {{"blur", "IN", "OUT", "--sigma", "1", "--threads", "3", "--test-interrupt-at-first-progress"},
     130,
     "interrupted; no output written"},
    {{"spot", "IN", "OUT", "--spot-size", "20", "--sharpness", "1", "--test-interrupt-at-first-progress"},
     130,
     "interrupted; no output written"},
    {{"info", "DIR/missing.png"}, 3, "cannot open DIR/missing.png"},
    {{"info", "IN", "IN"}, 2, "this command takes one FILE"},
};

// Shows the arguments with their placeholders, so a failing row can be found in the table by its
// text.
void PrintTo(const FailureCase& c, std::ostream* out) {
    *out << "qvk";
    for (const std::string& argument : c.arguments)
        *out << " " << argument;
}

// One left-to-right pass, so a name is never looked for inside a value already put in (the scratch folder's
// random name may well contain "IN" or "OUT").
std::string Substitute(const std::string& text, const std::map<std::string, std::string>& names) {
    std::string result;
    // The header has no increment because both branches below advance `at`. An empty name would
    // match without advancing it, so the map must not hold one.
    for (size_t at = 0; at < text.size();) {
        const std::pair<const std::string, std::string>* match = nullptr;
        // The longest name that fits at this position wins, whatever the map's order. FAILING is
        // taken whole at its F, so the IN inside it is never replaced.
        for (const auto& entry : names)
            if (text.compare(at, entry.first.size(), entry.first) == 0 &&
                (match == nullptr || entry.first.size() > match->first.size()))
                match = &entry;
        if (match != nullptr) {
            // The value goes straight to the result and `at` moves on in the source text only, so
            // an inserted path is not scanned again.
            result += match->second;
            at += match->first.size();
        } else {
            result += text[at++];
        }
    }
    return result;
}

// Each row runs against the same set of prepared files, whichever of them its arguments name.
class Failures : public Cli, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(Failures, ExitWithOneClearLineAndLeaveTheOutputAlone) {
    const FailureCase& c = GetParam();
    WriteImage(dir / "in.png", RandomImage(8, 6, qvk::kRgb8, false, 1));
    WriteImage(dir / "rgba.png", RandomImage(8, 6, qvk::kRgb8, true, 1));
    WriteBytes(dir / "text.png", "not an image\n");
    const std::string png = ReadBytes(dir / "in.png");
    // Half of a valid PNG still has the right signature, so it must be refused as damaged, unlike
    // text.png, which is refused as an unknown format.
    WriteBytes(dir / "cut.png", png.substr(0, png.size() / 2));
    // The output exists before the run with known content, so a tool that truncated or replaced it
    // before failing would be caught.
    WriteBytes(dir / "out.png", "the previous output\n");
    // Taken after all the inputs are written, so any difference at the end comes from the run
    // itself.
    const std::vector<std::string> before = dir.Names();

    const std::map<std::string, std::string> names = {{"RGBA", dir / "rgba.png"},       {"IN", dir / "in.png"},
                                                      {"OUT", dir / "out.png"},         {"OLD", QVK_OLD_LIBRARY},
                                                      {"FAILING", QVK_FAILING_LIBRARY}, {"DIR", dir.Path()}};
    std::vector<std::string> arguments;
    for (const std::string& argument : c.arguments)
        arguments.push_back(Substitute(argument, names));
    const RunResult result = Qvk(arguments);
    EXPECT_EQ(result.status, c.status) << result.err;
    // Only DIR is replaced here, because messages such as "this command takes IN and OUT" contain
    // the other names literally.
    const std::string message = Substitute(c.message, {{"DIR", dir.Path()}});
    // rfind with position 0 can match only at the start, so this checks the prefix without
    // searching the rest.
    EXPECT_EQ(result.err.rfind("qvk: ", 0), 0u) << result.err;
    EXPECT_NE(result.err.find(message), std::string::npos) << result.err;
    // Exactly one newline means one complete line, with no usage text or progress output around
    // it.
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(ReadBytes(dir / "out.png"), "the previous output\n");
    // Finds temporary files as well as outputs written under a name other than out.png.
    EXPECT_EQ(dir.Names(), before) << "a file was left behind";
}

// No name generator is given, so these tests are numbered by row, and inserting a row renumbers
// those after it.
INSTANTIATE_TEST_SUITE_P(Table, Failures, ::testing::ValuesIn(kFailures));

TEST_F(Cli, HelpAndVersion) {
    const RunResult help = Qvk({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: qvk", 0), 0u) << help.out;
    // Asking for help after a command, without its files, must give the same text and not a
    // complaint about missing arguments.
    EXPECT_EQ(Qvk({"blur", "--help"}).out, help.out);
    const RunResult version = Qvk({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("qvk 1.", 0), 0u) << version.out;
}

// The options are declared once: every option --help names is one the parser takes, for blur or spot.
TEST_F(Cli, EveryOptionInTheHelpIsAccepted) {
    const std::string help = Qvk({"--help"}).out;
    size_t count = 0;
    // Relies on the layout of the help: an option to be checked follows two spaces. Options
    // mentioned elsewhere in the text after a single space are not picked up.
    for (size_t at = help.find("  --"); at != std::string::npos; at = help.find("  --", at + 1)) {
        // Skips the two spaces and stops at the next space or newline. With a match at 10 and the
        // name ending before 19, the length is 19 - 10 - 2 = 7, which is "--sigma".
        const std::string name = help.substr(at + 2, help.find_first_of(" \n", at + 2) - at - 2);
        // The option is given no value and IN and OUT are not replaced by paths, so the runs may
        // well fail. Only the absence of "unknown option" counts, and one of the two commands
        // accepting the name is enough.
        const bool taken = Qvk({"blur", "IN", "OUT", name}).err.find("unknown option") == std::string::npos ||
                           Qvk({"spot", "IN", "OUT", name}).err.find("unknown option") == std::string::npos;
        EXPECT_TRUE(taken) << name;
        ++count;
    }
    // Without a minimum, a changed help layout would leave the loop with nothing to check and the
    // test would still pass.
    EXPECT_GE(count, 15u) << help;
}

TEST_F(Cli, OutputReplacesAnExistingFileWithTheModeOfANewOne) {
    WriteImage(dir / "in.png", RandomImage(8, 6, qvk::kGray8, false, 1));
    WriteBytes(dir / "out.png", "old");
    // Starts from a mode that differs from the expected one, so an output that kept the old file's
    // mode would show.
    chmod((dir / "out.png").c_str(), 0600);
    // The child process inherits this mask, which makes the expected mode independent of the
    // user's own: 0666 without 022 is 0644.
    const mode_t mask = umask(022);
    QvkOk({"blur", dir / "in.png", dir / "out.png", "--sigma", "1"});
    // The mask belongs to the whole test process, so it is put back before any assertion that
    // could leave the test.
    umask(mask);
    struct stat status;
    ASSERT_EQ(stat((dir / "out.png").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0644u);
    EXPECT_EQ(ReadImage(dir / "out.png").width, 8);
    // Also shows that no temporary file remains after a successful replacement.
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"in.png", "out.png"}));
}

// --- damaged and unsupported files ------------------------------------------------------------------------

TEST_F(Cli, DamagedFilesAreRefusedWithoutACrash) {
    const Image image = RandomImage(64, 48, qvk::kRgb8, false, 9);
    // The names share a four-letter stem because substr(4) below takes the extension from them.
    for (const char* name : {"good.png", "good.tif", "good.jpg"}) {
        WriteImage(dir / name, image);
        const std::string bytes = ReadBytes(dir / name);
        std::string garbled = bytes;
        // Inverts every seventh byte of the middle third, which leaves the start and the end of
        // the file intact. The damage is therefore met in the middle of reading.
        for (size_t i = bytes.size() / 3; i < bytes.size() * 2 / 3; i += 7)
            garbled[i] = static_cast<char>(~garbled[i]);
        // For PNG, 24 bytes are the 8-byte signature, the chunk's length and type, and the width
        // and height, so the header chunk itself is cut off. Losing one byte cuts the checksum of
        // the closing chunk, after all the pixel data.
        const std::vector<std::pair<std::string, std::string>> damaged = {
            {"header only", bytes.substr(0, 24)},
            {"cut in half", bytes.substr(0, bytes.size() / 2)},
            {"cut short by one byte", bytes.substr(0, bytes.size() - 1)},
            {"garbled in the middle", garbled}};
        for (const auto& [how, content] : damaged) {
            const std::string path = dir / ("damaged" + std::string(name).substr(4));
            WriteBytes(path, content);
            // info reads the header alone; a filter reads every pixel.
            const RunResult result = Qvk({"blur", path, dir / "out.png", "--sigma", "1"});
            // RunResult reports a signal as a negative status, so a crash fails here instead of
            // passing for a refusal.
            EXPECT_EQ(result.status, 3) << name << " " << how << ": " << result.err;
            // The message must open with the file's path, so the user learns which file is at
            // fault.
            EXPECT_EQ(result.err.rfind("qvk: " + path + ": ", 0), 0u) << name << " " << how << ": " << result.err;
            EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        }
    }
}

// Writers for the files qvk converts on reading, which its own writer never produces.
void WritePalettePng(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    png_set_IHDR(png, info, 2, 1, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_color palette[2] = {{10, 20, 30}, {200, 100, 50}};
    png_set_PLTE(png, info, palette, 2);
    png_byte transparency[1] = {0};  // entry 0 is fully transparent
    // The chunk lists one entry only. By the PNG rules, palette entries beyond the list are
    // opaque, so entry 1 gets alpha 255.
    png_set_tRNS(png, info, transparency, 1, nullptr);
    // Writes out the chunks before the image data, so the palette and its transparency must be set
    // by now.
    png_write_info(png, info);
    // The row holds palette indexes, one byte each, not colours.
    png_byte row[2] = {0, 1};
    png_write_row(png, row);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

// Writes one row of 8 pixels, so `row` must hold at least bits * samples bytes: 1 for 1-bit gray,
// 32 for a 32-bit sample, 48 for three 16-bit samples. libtiff reads a full scanline from the
// buffer whatever its real size.
void WriteTiff(const std::string& path, uint16_t photometric, uint16_t bits, uint16_t samples, uint16_t sampleFormat,
               const std::vector<uint8_t>& row) {
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 8);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 1);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, sampleFormat);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // TIFFWriteScanline takes a pointer to writable data, so it gets a copy and the caller's bytes
    // stay as they are.
    std::vector<uint8_t> copy = row;
    TIFFWriteScanline(tiff, copy.data(), 0, 0);
    TIFFClose(tiff);
}

TEST_F(Cli, PaletteAndOneBitFilesAreExpanded) {
    WritePalettePng(dir / "palette.png");
    const qvk::ReadResult palette = qvk::ReadImageFile(dir / "palette.png");
    EXPECT_EQ(palette.image.model, qvk::kRgb8);
    // The transparent pixel keeps its palette colour 10, 20, 30. Transparency must show in the
    // alpha only.
    EXPECT_EQ(palette.image.pixels, (qvk::ImageBytes{10, 20, 30, 200, 100, 50}));
    EXPECT_EQ(palette.image.alpha, (qvk::ImageBytes{0, 255}));
    EXPECT_NE(Qvk({"info", dir / "palette.png"}).out.find("palette expanded to RGB + alpha"), std::string::npos);

    // 1-bit, white is zero: the pixels 1,0,1,1,0,0,0,1 are black, white, black, black, white, white, white, black.
    WriteTiff(dir / "bits.tif", PHOTOMETRIC_MINISWHITE, 1, 1, SAMPLEFORMAT_UINT, {0xB1});
    const qvk::ReadResult bits = qvk::ReadImageFile(dir / "bits.tif");
    EXPECT_EQ(bits.image.model, qvk::kGray8);
    EXPECT_EQ(bits.image.pixels, (qvk::ImageBytes{0, 255, 0, 0, 255, 255, 255, 0}));
    EXPECT_NE(Qvk({"info", dir / "bits.tif"}).out.find("1-bit gray expanded to 8 bits"), std::string::npos);
}

// The same RGB pixels as tiles (contiguous) and as strips of separate planes, which qvk's writer never makes.
TEST_F(Cli, TiledAndSeparatePlaneTiffsReadLikeStrips) {
    const Image image = RandomImage(37, 21, qvk::kRgb16, false, 4);
    const auto sample = [&](int32_t x, int32_t y, int c) {
        uint16_t value;
        // A pixel is three 16-bit samples, so the green sample of column 2 lies at 6 * 2 + 2 * 1 =
        // 14. memcpy reads it without requiring the byte address to be aligned for uint16_t.
        std::memcpy(&value, image.Row(y) + 6 * x + 2 * c, 2);
        return value;
    };
    // Both layouts hold identical pixels, so each must read back equal to the same image.
    for (const bool tiled : {true, false}) {
        const std::string path = dir / (tiled ? "tiled.tif" : "planes.tif");
        TIFF* tiff = TIFFOpen(path.c_str(), "w");
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, image.width);
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, image.height);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 16);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, tiled ? PLANARCONFIG_CONTIG : PLANARCONFIG_SEPARATE);
        if (tiled) {
            // TIFF requires tile sides to be multiples of 16. 37 x 21 then takes 3 x 2 tiles, with
            // padding in the last column and the last row.
            TIFFSetField(tiff, TIFFTAG_TILEWIDTH, 16);
            TIFFSetField(tiff, TIFFTAG_TILELENGTH, 16);
            std::vector<uint16_t> tile(16 * 16 * 3);
            for (int32_t top = 0; top < image.height; top += 16) {
                for (int32_t left = 0; left < image.width; left += 16) {
                    // libtiff takes a full 16 x 16 tile even at the edges, where the loops fill
                    // only part of it. Clearing keeps the previous tile's pixels out of the
                    // padding.
                    std::fill(tile.begin(), tile.end(), 0);
                    for (int32_t y = top; y < std::min(top + 16, image.height); ++y) {
                        for (int32_t x = left; x < std::min(left + 16, image.width); ++x) {
                            for (int c = 0; c < 3; ++c)
                                tile[((y - top) * 16 + (x - left)) * 3 + c] = sample(x, y, c);
                        }
                    }
                    // The tile is found from the pixel position of its corner. The last argument
                    // picks a plane and has no use for contiguous data.
                    TIFFWriteTile(tiff, tile.data(), left, top, 0, 0);
                }
            }
        } else {
            // With separate planes a scanline holds one sample per pixel, so the row is as long as
            // the image is wide.
            std::vector<uint16_t> row(image.width);
            for (int c = 0; c < 3; ++c) {
                for (int32_t y = 0; y < image.height; ++y) {
                    for (int32_t x = 0; x < image.width; ++x)
                        row[x] = sample(x, y, c);
                    // The last argument names the plane, and the planes are written one after the
                    // other, each from top to bottom.
                    TIFFWriteScanline(tiff, row.data(), y, static_cast<uint16_t>(c));
                }
            }
        }
        // Closing writes the directory, without which the file could not be read back on the next
        // line.
        TIFFClose(tiff);
        EXPECT_EQ(Difference(image, ReadImage(path)), "") << path;
    }
}

TEST_F(Cli, FilesThatMapToNoModelAreRefusedSayingWhatIsSupported) {
    WriteTiff(dir / "float.tif", PHOTOMETRIC_MINISBLACK, 32, 1, SAMPLEFORMAT_IEEEFP, std::vector<uint8_t>(32));
    // 8-bit Lab is among the file cases that are read, so this refusal is about the bit depth and
    // not the colour space.
    WriteTiff(dir / "lab16.tif", PHOTOMETRIC_CIELAB, 16, 3, SAMPLEFORMAT_UINT, std::vector<uint8_t>(48));
    WriteTiff(dir / "gray4.tif", PHOTOMETRIC_MINISBLACK, 4, 1, SAMPLEFORMAT_UINT, std::vector<uint8_t>(4));
    for (const char* name : {"float.tif", "lab16.tif", "gray4.tif"}) {
        const RunResult result = Qvk({"info", dir / name});
        EXPECT_EQ(result.status, 3) << name;
        EXPECT_NE(result.err.find("qvk reads 8- and 16-bit gray, RGB and CMYK"), std::string::npos) << result.err;
    }
    WriteImage(dir / "cmyk.tif", RandomImage(4, 4, qvk::kCmyk8, false, 1));
    const RunResult result = Qvk({"blur", dir / "cmyk.tif", dir / "out.png", "--sigma", "1"});
    // The input is readable and only the requested output is impossible, so this counts as a usage
    // error, not as status 3.
    EXPECT_EQ(result.status, 2);
    // Compared in full, so the advice on what to do instead is part of the check.
    EXPECT_EQ(result.err, "qvk: PNG cannot hold CMYK images: write the result as .tif\n");
}

// --- the demo and the installed layout --------------------------------------------------------------------

TEST_F(Cli, DemoProducesTheTwoResultImages) {
    const RunResult result =
        RunProgram("/bin/bash", {QVK_SOURCE_DIR "/demo", "--qvk", QVK_CLI, "--out", dir / "demo"}, dir.Path());
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    const Image card = ReadImage(dir / "demo/test-card.png");
    for (const char* name : {"demo/blurred.png", "demo/spot.png"}) {
        // The demo must print the full path of each result, so that the user can open it.
        EXPECT_NE(result.out.find(dir / name), std::string::npos) << result.out;
        const Image output = ReadImage(dir / name);
        EXPECT_EQ(output.width, card.width);
        EXPECT_EQ(output.height, card.height);
        EXPECT_TRUE(output.HasAlpha());
    }
}

TEST_F(Cli, InstalledToolFindsTheLibraryBesideIt) {
    // Installs from the build directory into the scratch directory, so the test needs a finished
    // build and leaves the system's own folders alone.
    const RunResult install =
        RunProgram(QVK_CMAKE, {"--install", QVK_BUILD_DIR, "--prefix", dir / "prefix"}, dir.Path());
    ASSERT_EQ(install.status, 0) << install.out << install.err;
    WriteImage(dir / "in.png", RandomImage(8, 6, qvk::kGray8, false, 1));
    // No --library is given, so the installed tool has to find the library from its own location
    // in the prefix.
    const RunResult installed =
        RunProgram(dir / "prefix/bin/qvk", {"blur", dir / "in.png", dir / "out.png", "--sigma", "1"}, dir.Path());
    EXPECT_EQ(installed.status, 0) << installed.err;
    EXPECT_EQ(ReadImage(dir / "out.png").width, 8);

    // Alone, with no library beside it, the tool falls back to the system's search path and says so.
    std::filesystem::create_directory(dir / "alone");
    std::filesystem::copy_file(QVK_CLI, dir / "alone/qvk");
    std::filesystem::permissions(dir / "alone/qvk", std::filesystem::perms::owner_all);
    const RunResult alone =
        RunProgram(dir / "alone/qvk", {"blur", dir / "in.png", dir / "out2.png", "--sigma", "1"}, dir.Path());
    // This needs a machine where the system's search path holds no libqvkfilters.so.1. With one
    // installed there, the lone copy could load it and succeed.
    EXPECT_EQ(alone.status, 3);
    // The rest of the line gives the reason and can differ between systems, so only the beginning
    // is compared.
    EXPECT_EQ(alone.err.rfind("qvk: cannot load the filter library libqvkfilters.so.1: ", 0), 0u) << alone.err;
}

}  // namespace
}  // namespace qvkcli
