// JPEG output encoded in bands on several threads: the joined file is the one-thread encoding byte for byte,
// for every colour model and sampling and with the metadata once; joining refuses streams it cannot join.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "ImageFiles.h"
#include "JpegSplice.h"
#include "Rows.h"

namespace {

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

std::vector<uint8_t> Encoded(const qvk::Image& image, const qvk::Metadata& metadata, qvk::WriteOptions options,
                             int threads) {
    File file(std::tmpfile(), &std::fclose);
    options.threads = threads;
    qvk::ImageRows rows(image);
    qvk::WriteJpeg(file.get(), rows, metadata, options);
    std::vector<uint8_t> bytes(static_cast<size_t>(std::ftell(file.get())));
    std::rewind(file.get());
    EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), file.get()), bytes.size());
    return bytes;
}

size_t Count(const std::vector<uint8_t>& bytes, std::vector<uint8_t> what) {
    size_t count = 0;
    for (size_t i = 0; i + what.size() <= bytes.size(); ++i)
        count += std::equal(what.begin(), what.end(), bytes.begin() + static_cast<std::ptrdiff_t>(i));
    return count;
}

struct BandCase {
    const char* name;
    int32_t model, width, height;
    std::optional<int> sampling;  // WriteOptions::jpegSampling
};

TEST(JpegBands, ManyThreadsWriteTheBytesOfOne) {
    // Each of several bands of about 2 MiB, the last one short and ending inside a row of MCUs.
    const BandCase cases[] = {
        {"RGB 4:2:0", qvk::kRgb8, 800, 1999, std::nullopt}, {"RGB 4:4:4", qvk::kRgb8, 700, 2100, 1},
        {"RGB 16-bit", qvk::kRgb16, 800, 1100, 4},          {"gray", qvk::kGray8, 1000, 4500, std::nullopt},
        {"CMYK", qvk::kCmyk8, 600, 1801, std::nullopt},
    };
    for (const BandCase& c : cases) {
        SCOPED_TRACE(c.name);
        qvk::Image image(c.width, c.height, c.model, false);
        for (size_t i = 0; i < image.pixels.size(); ++i)  // smooth ramps with a little texture
            image.pixels[i] = static_cast<uint8_t>((i / 7 + (i % 13) * 3) & 0xFF);
        qvk::Metadata metadata;
        metadata.exif = {'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        metadata.icc.assign(300, 7);
        qvk::WriteOptions options;
        options.quality = 90;
        options.jpegSampling = c.sampling;
        const std::vector<uint8_t> one = Encoded(image, metadata, options, 1);
        const std::vector<uint8_t> many = Encoded(image, metadata, options, 5);
        EXPECT_EQ(many, one);
        EXPECT_EQ(Count(many, {'E', 'x', 'i', 'f', 0, 0}), 1u);
        EXPECT_EQ(Count(many, {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E'}), 1u);
        // A restart after every row of MCUs but the last.
        qvk::JpegParts parts;
        ASSERT_TRUE(qvk::FindJpegParts(many, parts));
        const int mcu = c.sampling.value_or(4) == 4 && c.model != qvk::kGray8 && c.model != qvk::kCmyk8 ? 16 : 8;
        size_t restarts = 0;
        for (size_t i = parts.scanBegin; i + 1 < parts.scanEnd; ++i)
            restarts += many[i] == 0xFF && many[i + 1] >= 0xD0 && many[i + 1] <= 0xD7;
        EXPECT_EQ(restarts, static_cast<size_t>((c.height + mcu - 1) / mcu - 1));
        // And it reads back as the image it is.
        File file(std::tmpfile(), &std::fclose);
        std::fwrite(many.data(), 1, many.size(), file.get());
        std::rewind(file.get());
        const qvk::ReadResult read = qvk::ReadJpeg(file.get(), "bands.jpg");
        EXPECT_EQ(read.image.width, c.width);
        EXPECT_EQ(read.image.height, c.height);
    }
}

TEST(JpegBands, AnImageTallerThanJpegHoldsIsRefusedOnManyThreadsToo) {
    const qvk::Image tall(64, 65501, qvk::kGray8, false);  // bands of 32768 rows
    for (const int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        EXPECT_THROW(Encoded(tall, qvk::Metadata{}, qvk::WriteOptions{}, threads), qvk::FileError);
    }
}

TEST(JpegBands, StreamsThatAreNotOneWholeScanAreRefused) {
    qvk::Image image(64, 40, qvk::kRgb8, false);
    const std::vector<uint8_t> good = Encoded(image, qvk::Metadata{}, qvk::WriteOptions{}, 1);
    qvk::JpegParts parts;
    ASSERT_TRUE(qvk::FindJpegParts(good, parts));
    const auto refused = [](std::vector<uint8_t> bytes) {
        qvk::JpegParts ignored;
        std::vector<uint8_t> out;
        return !qvk::FindJpegParts(bytes, ignored) && !qvk::JpegBandJoiner(40).Append(bytes, 0, out);
    };
    EXPECT_TRUE(refused({good.begin(), good.end() - 1}));  // no end of image
    EXPECT_TRUE(refused({good.begin() + 2, good.end()}));  // no start of image
    std::vector<uint8_t> marker = good;                    // a table marker in the entropy-coded data
    marker[parts.scanBegin] = 0xFF;
    marker[parts.scanBegin + 1] = 0xC4;
    EXPECT_TRUE(refused(marker));
    std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(parts.heightAt));
    cut.insert(cut.end(), {0xFF, 0xD9});  // headers cut short before the scan
    EXPECT_TRUE(refused(cut));
}

}  // namespace
