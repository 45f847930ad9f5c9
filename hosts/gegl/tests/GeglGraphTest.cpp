// GEGL graphs with the operations, in this process: regions of every shape, rendered on many threads by GEGL
// with 64 x 64 tiles, have the bytes of the whole image; properties outside their declared ranges are refused as
// GObject refuses them; an engine failure is a warning and an empty region, never a crash or a half-filtered
// region; the spot filter reports its progress.
#include <gegl.h>
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"

namespace qvkgegl {
namespace {

constexpr int kWidth = 257;
constexpr int kHeight = 181;

// Warnings logged while the object lives; GEGL's threads may log at the same time.
struct Warnings {
    std::mutex mutex;
    std::vector<std::string> messages;
    std::vector<guint> handlers;
    Warnings() {
        for (const char* domain : {"GLib-GObject", "qvk"}) {
            handlers.push_back(g_log_set_handler(
                domain, static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL),
                [](const gchar*, GLogLevelFlags, const gchar* message, gpointer self) {
                    auto* warnings = static_cast<Warnings*>(self);
                    std::lock_guard<std::mutex> lock(warnings->mutex);
                    warnings->messages.emplace_back(message);
                },
                this));
        }
    }
    ~Warnings() {
        const char* domains[] = {"GLib-GObject", "qvk"};
        for (size_t i = 0; i < handlers.size(); ++i)
            g_log_remove_handler(domains[i], handlers[i]);
    }
    bool Mention(const std::string& text) const {
        return std::any_of(messages.begin(), messages.end(),
                           [&](const std::string& message) { return message.find(text) != std::string::npos; });
    }
};

// A graph of gegl:load and one operation, owned by its parent node.
struct Graph {
    GeglNode* parent = gegl_node_new();
    GeglNode* operation = nullptr;
    Graph(const std::string& path, const char* operationName) {
        GeglNode* load = gegl_node_new_child(parent, "operation", "gegl:load", "path", path.c_str(), nullptr);
        operation = gegl_node_new_child(parent, "operation", operationName, nullptr);
        gegl_node_link(load, operation);
    }
    ~Graph() { g_object_unref(parent); }
    std::vector<uint8_t> Render(const GeglRectangle& region, const Babl* format) const {
        std::vector<uint8_t> pixels(static_cast<size_t>(region.width) * region.height *
                                    babl_format_get_bytes_per_pixel(format));
        gegl_node_blit(operation, 1.0, &region, format, pixels.data(), GEGL_AUTO_ROWSTRIDE, GEGL_BLIT_DEFAULT);
        return pixels;
    }
};

std::vector<uint8_t> Crop(const std::vector<uint8_t>& whole, const GeglRectangle& region, const Babl* format) {
    const size_t pixelBytes = babl_format_get_bytes_per_pixel(format);
    std::vector<uint8_t> crop;
    for (int y = region.y; y < region.y + region.height; ++y) {
        const auto row = whole.begin() + (static_cast<size_t>(y) * kWidth + region.x) * pixelBytes;
        crop.insert(crop.end(), row, row + region.width * pixelBytes);
    }
    return crop;
}

// Tiles that do not line up with GEGL's, thin strips, single pixels at the borders, and rectangles at random.
std::vector<GeglRectangle> Regions() {
    std::vector<GeglRectangle> regions = {
        {0, 0, 1, 1}, {kWidth - 1, kHeight - 1, 1, 1}, {0, 90, kWidth, 1}, {130, 0, 1, kHeight}};
    for (int y = 0; y < kHeight; y += 47) {
        for (int x = 0; x < kWidth; x += 71)
            regions.push_back({x, y, std::min(71, kWidth - x), std::min(47, kHeight - y)});
    }
    std::mt19937 random(4);
    for (int i = 0; i < 8; ++i) {
        const int x = static_cast<int>(random() % kWidth), y = static_cast<int>(random() % kHeight);
        regions.push_back(
            {x, y, 1 + static_cast<int>(random() % (kWidth - x)), 1 + static_cast<int>(random() % (kHeight - y))});
    }
    return regions;
}

struct RegionCase {
    const char* name;
    int colourType;
    int bitDepth;
    const char* format;
    const char* operation;
    std::vector<std::pair<const char*, double>> properties;
};

void PrintTo(const RegionCase& region, std::ostream* os) {
    *os << region.name;
}

const RegionCase kRegionCases[] = {
    {"rgba8_blur", PNG_COLOR_TYPE_RGB_ALPHA, 8, "R'G'B'A u8", "qvk:gaussian-blur", {{"std-dev", 3.3}}},
    {"rgb16_blur_wide_even",
     PNG_COLOR_TYPE_RGB,
     16,
     "R'G'B' u16",
     "qvk:gaussian-blur",
     {{"std-dev", 17.0}, {"kernel-size", 40}}},
    {"gray_alpha16_blur", PNG_COLOR_TYPE_GRAY_ALPHA, 16, "Y'A u16", "qvk:gaussian-blur", {{"std-dev", 1.2}}},
    {"rgba8_spot", PNG_COLOR_TYPE_RGB_ALPHA, 8, "R'G'B'A u8", "qvk:spot", {{"spot-size", 40}, {"sharpness", 2}}},
};

class GeglRegionTest : public testing::TestWithParam<RegionCase> {};

TEST_P(GeglRegionTest, RegionsOnEightThreadsHaveTheBytesOfTheWholeImage) {
    const RegionCase& test = GetParam();
    ScratchDirectory scratch;
    const std::string in = scratch / "in.png";
    ASSERT_EQ(WriteImageMagickPng(in, test.colourType, test.bitDepth, kWidth, kHeight), "");
    const Babl* format = babl_format(test.format);
    Warnings warnings;
    const auto configured = [&](const Graph& graph) {
        for (const auto& [name, value] : test.properties) {
            if (std::string(name) == "kernel-size")
                gegl_node_set(graph.operation, name, static_cast<int>(value), nullptr);
            else
                gegl_node_set(graph.operation, name, value, nullptr);
        }
    };
    const Graph wholeGraph(in, test.operation);
    configured(wholeGraph);
    const std::vector<uint8_t> whole = wholeGraph.Render({0, 0, kWidth, kHeight}, format);
    // The regions are rendered by eight threads of this process at once, each with graphs of its own, while
    // GEGL splits each region over its own eight threads.
    const std::vector<GeglRectangle> regions = Regions();
    std::vector<std::vector<uint8_t>> rendered(regions.size());
    std::vector<std::thread> threads;
    for (size_t t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (size_t i = t; i < regions.size(); i += 8) {
                const Graph graph(in, test.operation);  // nothing rendered before is reused
                configured(graph);
                rendered[i] = graph.Render(regions[i], format);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (size_t i = 0; i < regions.size(); ++i) {
        const GeglRectangle& region = regions[i];
        EXPECT_EQ(rendered[i], Crop(whole, region, format))
            << "region " << region.x << "," << region.y << " " << region.width << "x" << region.height;
    }
    EXPECT_TRUE(warnings.messages.empty()) << warnings.messages.front();
}

INSTANTIATE_TEST_SUITE_P(Operations, GeglRegionTest, testing::ValuesIn(kRegionCases),
                         [](const testing::TestParamInfo<RegionCase>& info) { return info.param.name; });

struct PropertyCase {
    const char* operation;
    const char* property;
    double value;
    bool accepted;
};

// Each declared range, just inside and just outside; an integer property is set as an integer.
const PropertyCase kPropertyCases[] = {
    {"qvk:gaussian-blur", "std-dev", 800, true},
    {"qvk:gaussian-blur", "std-dev", 800.5, false},
    {"qvk:gaussian-blur", "std-dev", 0.001, true},
    {"qvk:gaussian-blur", "std-dev", 0, false},
    {"qvk:gaussian-blur", "std-dev", -1, false},
    {"qvk:gaussian-blur", "kernel-size", 4001, true},
    {"qvk:gaussian-blur", "kernel-size", 4002, false},
    {"qvk:gaussian-blur", "kernel-size", -1, false},
    {"qvk:spot", "spot-size", 20, true},
    {"qvk:spot", "spot-size", 19.99, false},
    {"qvk:spot", "spot-size", 500.01, false},
    {"qvk:spot", "sharpness", 64, true},
    {"qvk:spot", "sharpness", 0.99, false},
    {"qvk:spot", "darkening", -100, true},
    {"qvk:spot", "darkening", 100.01, false},
    {"qvk:spot", "centre-x", 10.5, false},
};

bool IsInteger(const char* property) {
    return std::string(property) == "kernel-size";
}

TEST(GeglPropertyTest, ValuesOutsideTheDeclaredRangesAreRefused) {
    for (const PropertyCase& test : kPropertyCases) {
        SCOPED_TRACE(std::string(test.operation) + " " + test.property + "=" + std::to_string(test.value));
        GeglNode* node = gegl_node_new();
        GeglNode* operation = gegl_node_new_child(node, "operation", test.operation, nullptr);
        double before = 0, after = 0;
        int beforeInteger = 0, afterInteger = 0;
        Warnings warnings;
        if (IsInteger(test.property)) {
            gegl_node_get(operation, test.property, &beforeInteger, nullptr);
            gegl_node_set(operation, test.property, static_cast<int>(test.value), nullptr);
            gegl_node_get(operation, test.property, &afterInteger, nullptr);
            EXPECT_EQ(afterInteger, test.accepted ? static_cast<int>(test.value) : beforeInteger);
        } else {
            gegl_node_get(operation, test.property, &before, nullptr);
            gegl_node_set(operation, test.property, test.value, nullptr);
            gegl_node_get(operation, test.property, &after, nullptr);
            EXPECT_EQ(after, test.accepted ? test.value : before);
        }
        EXPECT_EQ(warnings.Mention("out of range"), !test.accepted);
        g_object_unref(node);
    }
}

// The engine refuses a kernel whose outer weights round to zero: every region, on every thread, is reported
// and left empty, and the process goes on.
TEST(GeglFailureTest, AnEngineFailureIsAWarningAndAnEmptyRegion) {
    ScratchDirectory scratch;
    const std::string in = scratch / "in.png";
    ASSERT_EQ(WriteImageMagickPng(in, PNG_COLOR_TYPE_RGB_ALPHA, 8, kWidth, kHeight), "");
    const Graph graph(in, "qvk:gaussian-blur");
    gegl_node_set(graph.operation, "std-dev", 0.01, "kernel-size", 4001, nullptr);
    Warnings warnings;
    const std::vector<uint8_t> pixels = graph.Render({0, 0, kWidth, kHeight}, babl_format("R'G'B'A u8"));
    EXPECT_TRUE(std::all_of(pixels.begin(), pixels.end(), [](uint8_t byte) { return byte == 0; }));
    ASSERT_FALSE(warnings.messages.empty());
    EXPECT_TRUE(warnings.Mention("qvk:gaussian-blur: the engine could not blur")) << warnings.messages.front();
    EXPECT_TRUE(warnings.Mention("makes its outer weights vanish")) << warnings.messages.front();
    EXPECT_TRUE(warnings.Mention("is left empty"));
}

// A std-dev within the declared range but too small for the automatic kernel (its outer weights vanish in
// single precision) leaves the image as it is, as GEGL's own blur does at 0, instead of failing.
TEST(GeglTinyStdDevTest, LeavesTheImageAsItIs) {
    ScratchDirectory scratch;
    const std::string in = scratch / "in.png";
    ASSERT_EQ(WriteImageMagickPng(in, PNG_COLOR_TYPE_RGB, 16, kWidth, kHeight), "");
    const Graph graph(in, "gegl:nop");
    const Graph blurred(in, "qvk:gaussian-blur");
    gegl_node_set(blurred.operation, "std-dev", 0.05, nullptr);
    Warnings warnings;
    const GeglRectangle whole = {0, 0, kWidth, kHeight};
    EXPECT_EQ(blurred.Render(whole, babl_format("R'G'B' u16")), graph.Render(whole, babl_format("R'G'B' u16")));
    EXPECT_TRUE(warnings.messages.empty()) << warnings.messages.front();
}

// An infinite input (a colour, a checkerboard) has no centre for the spot's rings: the region asked for is
// left empty with a warning, at once, and nothing of the infinite plane is rendered.
TEST(GeglInfiniteInputTest, TheSpotFilterLeavesTheRegionEmptyAtOnce) {
    for (const char* source : {"gegl:color", "gegl:checkerboard"}) {
        GeglNode* parent = gegl_node_new();
        GeglNode* input = gegl_node_new_child(parent, "operation", source, nullptr);
        GeglNode* spot = gegl_node_new_child(parent, "operation", "qvk:spot", nullptr);
        gegl_node_link(input, spot);
        Warnings warnings;
        std::vector<uint8_t> pixels(64 * 48 * 4, 1);
        const GeglRectangle region = {-10, 5, 64, 48};
        gegl_node_blit(spot, 1.0, &region, babl_format("R'G'B'A u8"), pixels.data(), GEGL_AUTO_ROWSTRIDE,
                       GEGL_BLIT_DEFAULT);
        EXPECT_TRUE(std::all_of(pixels.begin(), pixels.end(), [](uint8_t byte) { return byte == 0; })) << source;
        EXPECT_TRUE(warnings.Mention("needs an input of finite size; the 64 x 48 region at (-10, 5)")) << source;
        g_object_unref(parent);
    }
}

// A region beyond the kernel's reach of the image is empty, without a warning.
TEST(GeglRegionBeyondTheImageTest, IsEmptyWithoutAWarning) {
    ScratchDirectory scratch;
    const std::string in = scratch / "in.png";
    ASSERT_EQ(WriteImageMagickPng(in, PNG_COLOR_TYPE_RGB_ALPHA, 8, kWidth, kHeight), "");
    const Graph graph(in, "qvk:gaussian-blur");
    gegl_node_set(graph.operation, "std-dev", 2.0, nullptr);
    Warnings warnings;
    const std::vector<uint8_t> far = graph.Render({kWidth + 100, 0, 10, 10}, babl_format("R'G'B'A u8"));
    EXPECT_TRUE(std::all_of(far.begin(), far.end(), [](uint8_t byte) { return byte == 0; }));
    EXPECT_TRUE(warnings.messages.empty());
}

// With mipmap rendering (as GIMP draws a zoomed-out view) a half-scale render is the full-scale result reduced
// by GEGL: the blur is computed at full resolution, so the preview shows what applying gives.
TEST(GeglMipmapTest, AHalfScaleRenderIsTheFullResultReduced) {
    ScratchDirectory scratch;
    const std::string in = scratch / "in.png";
    ASSERT_EQ(WriteImageMagickPng(in, PNG_COLOR_TYPE_RGB, 8, kWidth, kHeight), "");
    const Babl* format = babl_format("R'G'B' u8");
    const Graph full(in, "qvk:gaussian-blur");
    gegl_node_set(full.operation, "std-dev", 4.0, nullptr);
    const std::vector<uint8_t> whole = full.Render({0, 0, kWidth, kHeight}, format);

    gboolean mipmaps = FALSE;
    g_object_get(gegl_config(), "mipmap-rendering", &mipmaps, nullptr);
    g_object_set(gegl_config(), "mipmap-rendering", TRUE, nullptr);
    const Graph reduced(in, "qvk:gaussian-blur");
    gegl_node_set(reduced.operation, "std-dev", 4.0, nullptr);
    const int width = kWidth / 2, height = kHeight / 2;
    const GeglRectangle half{0, 0, width, height};
    std::vector<uint8_t> halfScale(static_cast<size_t>(width) * height * 3);
    gegl_node_blit(reduced.operation, 0.5, &half, format, halfScale.data(), GEGL_AUTO_ROWSTRIDE, GEGL_BLIT_DEFAULT);
    g_object_set(gegl_config(), "mipmap-rendering", mipmaps, nullptr);

    // GEGL reduces by the mean of 2 x 2 pixels; its rounding may differ from this one by 1.
    int largest = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < 3; ++c) {
                int sum = 0;
                for (int dy = 0; dy < 2; ++dy)
                    for (int dx = 0; dx < 2; ++dx)
                        sum += whole[((static_cast<size_t>(2 * y + dy)) * kWidth + 2 * x + dx) * 3 + c];
                largest = std::max(largest,
                                   std::abs(halfScale[(static_cast<size_t>(y) * width + x) * 3 + c] - (sum + 2) / 4));
            }
        }
    }
    EXPECT_LE(largest, 1);
}

std::vector<double> ProgressOf(const Graph& graph, const GeglRectangle& region, const Babl* format) {
    std::vector<double> reports;
    const gulong handler =
        g_signal_connect(graph.operation, "progress", G_CALLBACK(+[](GeglNode*, gdouble progress, gpointer data) {
                             static_cast<std::vector<double>*>(data)->push_back(progress);
                         }),
                         &reports);
    graph.Render(region, format);
    g_signal_handler_disconnect(graph.operation, handler);
    return reports;
}

void ExpectRisingToTheEnd(const std::vector<double>& reports) {
    ASSERT_GE(reports.size(), 3u);
    EXPECT_EQ(reports.front(), 0.0);
    EXPECT_EQ(reports.back(), 1.0);
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
}

TEST(GeglProgressTest, TheSpotFilterReportsProgressUpToTheEnd) {
    ScratchDirectory scratch;
    const std::string in = scratch / "in.png";
    ASSERT_EQ(WriteImageMagickPng(in, PNG_COLOR_TYPE_RGB, 16, kWidth, kHeight), "");
    const Graph graph(in, "qvk:spot");
    gegl_node_set(graph.operation, "spot-size", 20.0, "sharpness", 1.0, nullptr);
    ExpectRisingToTheEnd(ProgressOf(graph, {0, 0, kWidth, kHeight}, babl_format("R'G'B' u16")));
}

// The blur reports progress when the whole image is one call (GEGL on one thread), and not for a part of it,
// whose reports would interleave with those of the other parts; a 16-bit alpha's several engine calls report
// as one.
TEST(GeglProgressTest, TheBlurReportsProgressForTheWholeImageOnly) {
    struct ProgressCase {
        int colourType;
        int bitDepth;
        const char* format;
    };
    const ProgressCase cases[] = {{PNG_COLOR_TYPE_RGB, 8, "R'G'B' u8"}, {PNG_COLOR_TYPE_RGB_ALPHA, 16, "R'G'B'A u16"}};
    for (const ProgressCase& test : cases) {
        SCOPED_TRACE(test.format);
        ScratchDirectory scratch;
        const std::string in = scratch / "in.png";
        ASSERT_EQ(WriteImageMagickPng(in, test.colourType, test.bitDepth, kWidth, kHeight), "");
        int threads = 0;
        g_object_get(gegl_config(), "threads", &threads, nullptr);
        g_object_set(gegl_config(), "threads", 1, nullptr);
        const Graph whole(in, "qvk:gaussian-blur");
        const std::vector<double> wholeReports = ProgressOf(whole, {0, 0, kWidth, kHeight}, babl_format(test.format));
        const Graph part(in, "qvk:gaussian-blur");
        const std::vector<double> partReports = ProgressOf(part, {10, 10, 100, 100}, babl_format(test.format));
        g_object_set(gegl_config(), "threads", threads, nullptr);
        ExpectRisingToTheEnd(wholeReports);
        EXPECT_TRUE(partReports.empty());
    }
}

// Floating-point input goes to the engine as 16 bits: perceptual float samples made from a 16-bit file
// give the blur of that file.
TEST(GeglFormatTest, FloatInputIsBlurredAtSixteenBits) {
    ScratchDirectory scratch;
    const std::string in = scratch / "in.png";
    ASSERT_EQ(WriteImageMagickPng(in, PNG_COLOR_TYPE_RGB_ALPHA, 16, kWidth, kHeight), "");
    const Babl* format = babl_format("R'G'B'A u16");
    const Graph direct(in, "qvk:gaussian-blur");
    gegl_node_set(direct.operation, "std-dev", 2.0, nullptr);
    const std::vector<uint8_t> expected = direct.Render({0, 0, kWidth, kHeight}, format);

    GeglNode* parent = gegl_node_new();
    GeglNode* load = gegl_node_new_child(parent, "operation", "gegl:load", "path", in.c_str(), nullptr);
    GeglNode* toFloat = gegl_node_new_child(parent, "operation", "gegl:convert-format", "format",
                                            babl_format("R'G'B'A float"), nullptr);
    GeglNode* blur = gegl_node_new_child(parent, "operation", "qvk:gaussian-blur", "std-dev", 2.0, nullptr);
    gegl_node_link_many(load, toFloat, blur, nullptr);
    std::vector<uint8_t> actual(expected.size());
    const GeglRectangle whole{0, 0, kWidth, kHeight};
    gegl_node_blit(blur, 1.0, &whole, format, actual.data(), GEGL_AUTO_ROWSTRIDE, GEGL_BLIT_DEFAULT);
    g_object_unref(parent);
    EXPECT_EQ(actual, expected);
}

}  // namespace
}  // namespace qvkgegl

int main(int argc, char** argv) {
    // Read once, by gegl_init: the module's folder, and GEGL on 8 threads with small tiles.
    setenv("GEGL_PATH", QVK_GEGL_PATH, 1);
    setenv("GEGL_THREADS", "8", 1);
    setenv("GEGL_TILE_SIZE", "64x64", 1);
    testing::InitGoogleTest(&argc, argv);
    gegl_init(&argc, &argv);
    const int status = RUN_ALL_TESTS();
    gegl_exit();
    return status;
}
