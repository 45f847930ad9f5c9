// The streaming blur (rows read as the engine asks, written as they are finished) gives byte for byte the
// whole-image blur, for many sizes, kernels, tile sizes, thread counts and ways of taking the rows.
#include <gtest/gtest.h>

#include <cstring>

#include "CliSupport.h"
#include "RowReader.h"
#include "StreamingBlur.h"

namespace qvkcli {
namespace {

using qvk::Image;

// Hands out the rows of an image in memory, as a decoder would, and remembers how far it was asked.
class MemoryReader final : public qvk::RowReader {
public:
    explicit MemoryReader(const Image& image) : image_(image) {
        header_.image.width = image.width;
        header_.image.height = image.height;
        header_.image.model = image.model;
        header_.description.hasAlpha = image.HasAlpha();
    }
    void Read(int32_t count, uint8_t* colour, uint8_t* alpha, uint16_t*) override {
        ASSERT_LE(next_ + count, image_.height);
        const size_t width = static_cast<size_t>(image_.width);
        std::memcpy(colour, image_.Row(next_), image_.RowBytes() * count);
        if (image_.HasAlpha()) std::memcpy(alpha, image_.alpha.data() + width * next_, width * count);
        next_ += count;
    }

private:
    const Image& image_;
    int32_t next_ = 0;
};

struct StreamCase {
    int32_t width, height, model;
    bool alpha;
    float sigma;
    int32_t kernelSize;
    int32_t tileWidth, tileHeight, threads;
    bool grow, noEdgeRenormalise;
    int32_t takeRows;  // the consumer takes rows in groups of this many, then releases them
};

const StreamCase kCases[] = {
    {1, 1, qvk::kGray8, false, 1.0f, 0, 256, 256, 1, false, false, 1},
    {1, 40, qvk::kRgb8, true, 1.5f, 0, 4, 4, 3, true, false, 7},
    {7, 5, qvk::kGray16, false, 0.8f, 4, 3, 2, 2, true, true, 2},
    {255, 3, qvk::kRgb8, false, 2.0f, 0, 64, 64, 8, false, false, 3},
    {257, 131, qvk::kRgb8, true, 3.0f, 0, 256, 256, 15, false, false, 64},
    {300, 97, qvk::kCmyk8, false, 6.0f, 31, 17, 9, 4, true, false, 5},
    {600, 64, qvk::kRgb16, false, 1.0f, 1, 64, 16, 6, false, true, 11},
    {450, 70, qvk::kGray8, true, 2.5f, 0, 40, 24, 7, false, true, 16},
    {128, 300, qvk::kLab8, false, 12.0f, 0, 32, 32, 3, false, false, 50},
    {90, 90, qvk::kGray8, true, 40.0f, 0, 300, 300, 2, true, false, 9},
    {61, 23, qvk::kRgb8, false, 0.6f, 0, 1, 1, 4, false, false, 1},
};

class Streaming : public ::testing::TestWithParam<StreamCase> {};

TEST_P(Streaming, GivesTheBytesOfTheWholeImageBlur) {
    const StreamCase& c = GetParam();
    const Image input =
        RandomImage(c.width, c.height, c.model, c.alpha, static_cast<uint32_t>(c.width * 31 + c.height));
    const qvk::EngineLibrary engine(QVK_LIBRARY);
    qvk::BlurParameters parameters;
    parameters.sigma = c.sigma;
    parameters.kernelSize = c.kernelSize;
    parameters.grow = c.grow;
    parameters.noEdgeRenormalise = c.noEdgeRenormalise;
    qvk::RunSettings settings;
    settings.threads = c.threads;
    settings.tileWidth = c.tileWidth;
    settings.tileHeight = c.tileHeight;
    const Image expected = qvk::RunBlur(engine, input, parameters, settings);

    MemoryReader reader(input);
    Image streamed;
    qvk::StreamBlur(engine, reader, parameters, settings, [&](qvk::Rows& rows) {
        streamed = Image(rows.width, rows.height, rows.model, rows.hasAlpha);
        // Groups taken last row first, as parallel encoders may ask, then released together.
        for (int32_t top = 0; top < rows.height; top += c.takeRows) {
            const int32_t end = std::min(rows.height, top + c.takeRows);
            for (int32_t y = end - 1; y >= top; --y) {
                const qvk::Rows::Row row = rows.Get(y);
                std::memcpy(streamed.Row(y), row.colour, streamed.RowBytes());
                if (rows.hasAlpha) {
                    std::memcpy(streamed.alpha.data() + static_cast<size_t>(y) * rows.width, row.alpha, rows.width);
                }
            }
            rows.Release(end);
        }
    });
    EXPECT_EQ(Difference(expected, streamed), "");
}

INSTANTIATE_TEST_SUITE_P(Table, Streaming, ::testing::ValuesIn(kCases));

// A file that fails while it is streamed fails the blur with the file's message, and every band ends.
TEST(StreamingFailure, ADecoderErrorEndsEveryBand) {
    class FailingReader final : public qvk::RowReader {
    public:
        FailingReader() {
            header_.image.width = 400;
            header_.image.height = 400;
            header_.image.model = qvk::kRgb8;
        }
        void Read(int32_t count, uint8_t* colour, uint8_t*, uint16_t*) override {
            if ((next_ += count) > 150) throw qvk::FileError("in.png: damaged or unsupported PNG file (test)");
            std::memset(colour, 100, static_cast<size_t>(count) * 400 * 3);
        }

    private:
        int32_t next_ = 0;
    } reader;
    qvk::BlurParameters parameters;
    parameters.sigma = 2;
    qvk::RunSettings settings;
    settings.threads = 4;
    settings.tileWidth = settings.tileHeight = 32;
    int32_t taken = 0;
    try {
        qvk::StreamBlur(qvk::EngineLibrary(QVK_LIBRARY), reader, parameters, settings, [&](qvk::Rows& rows) {
            for (int32_t y = 0; y < rows.height; ++y, ++taken)
                rows.Get(y);
        });
        FAIL() << "no failure";
    } catch (const qvk::FileError& error) {
        EXPECT_STREQ(error.what(), "in.png: damaged or unsupported PNG file (test)");
    }
    EXPECT_LT(taken, 150);
}

// An encoder that fails (a full disk, say) ends the bands, and its own error is the one reported.
TEST(StreamingFailure, AnEncoderErrorEndsEveryBandAndIsReported) {
    const Image input = RandomImage(300, 500, qvk::kRgb8, true, 8);
    MemoryReader reader(input);
    qvk::BlurParameters parameters;
    parameters.sigma = 2;
    qvk::RunSettings settings;
    settings.threads = 5;
    settings.tileWidth = settings.tileHeight = 16;
    try {
        qvk::StreamBlur(qvk::EngineLibrary(QVK_LIBRARY), reader, parameters, settings, [&](qvk::Rows& rows) {
            for (int32_t y = 0; y < 100; ++y)
                rows.Get(y);
            throw qvk::FileError("cannot write out.png: No space left on device");
        });
        FAIL() << "no failure";
    } catch (const qvk::FileError& error) {
        EXPECT_STREQ(error.what(), "cannot write out.png: No space left on device");
    }
}

}  // namespace
}  // namespace qvkcli
