/*
 * Turns image rows into PNG scanlines, filters them, and deflates them as one zlib stream split
 * over IDAT chunks. Work goes batch by batch: one parallel pass converts and filters each block's
 * rows and takes their checksum, a second compresses the blocks, and the calling thread then
 * writes them in image order. The passes stay apart because compressing a block reads the filtered
 * bytes of the block before it. Between batches only the running checksum, the tail of the
 * filtered data and the last source row carry over.
 */
#include "PngImageData.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Parallel.h"

namespace qvk {
namespace {

constexpr size_t kWindow = 32768;
constexpr size_t kBlockBytes = size_t{1} << 19;  // filtered bytes per block: enough to keep each thread busy

// One image row as PNG stores it: samples interleaved with the alpha, 16-bit samples big-endian.
void PngRow(Rows& rows, int32_t y, uint8_t* out) {
    const int sample = BytesPerSample(rows.model);
    const int channels = Channels(rows.model);
    const size_t width = static_cast<size_t>(rows.width);
    const Rows::Row row = rows.Get(y);
    const uint8_t* in = row.colour;
    const bool alpha = rows.hasAlpha;
    // Three 16-bit channels with alpha, for instance, give (3 + 1) * 2 = 8 bytes a pixel. This
    // must agree with perPixel in WritePngImageData, which sizes the buffers.
    const size_t perPixel = static_cast<size_t>(channels + (alpha ? 1 : 0)) * sample;
    if (sample == 1 && !alpha) {
        std::memcpy(out, in, width * channels);
        return;
    }
    for (size_t x = 0; x < width; ++x) {
        uint8_t* pixel = out + x * perPixel;
        if (sample == 1) {
            std::memcpy(pixel, in + x * channels, channels);
            pixel[channels] = row.alpha[x];
            continue;
        }
        for (int c = 0; c < channels; ++c) {
            uint16_t value;
            // Copied rather than cast, since the byte pointer need not be aligned for uint16_t.
            // The shifts then give big-endian output on any host: 0x1234 becomes 0x12, 0x34.
            std::memcpy(&value, in + 2 * (x * channels + c), 2);
            pixel[2 * c] = static_cast<uint8_t>(value >> 8);
            pixel[2 * c + 1] = static_cast<uint8_t>(value);
        }
        if (alpha) {
            // PNG has one bit depth for all samples of a pixel, so 8-bit alpha beside 16-bit
            // colour is widened.
            const uint16_t value = row.alpha16 == nullptr ? To16Bits(row.alpha[x]) : row.alpha16[x];
            pixel[2 * channels] = static_cast<uint8_t>(value >> 8);
            pixel[2 * channels + 1] = static_cast<uint8_t>(value);
        }
    }
}

// Picks whichever of left, above and upper left lies nearest to a + b - c. Ties must go to a, then
// b, as a decoder repeats the same choice. With a = 100, b = 120, c = 110 the estimate is 110, the
// distances are 10, 10 and 0, and c is returned.
uint8_t Paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return static_cast<uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// Filters `row` (the previous row `above`, null for the first) into out[0] (the filter type) and out[1..]:
// of the five filters the one whose bytes, read as signed, sum to the least, as libpng chooses by default.
void FilterRow(const uint8_t* row, const uint8_t* above, size_t length, size_t perPixel, bool filter,
               std::vector<uint8_t> candidates[5], uint8_t* out) {
    if (!filter) {
        out[0] = 0;
        std::memcpy(out + 1, row, length);
        return;
    }
    uint64_t best = UINT64_MAX;
    int chosen = 0;
    for (int type = 0; type < 5; ++type) {
        uint8_t* f = candidates[type].data();
        uint64_t sum = 0;
        for (size_t i = 0; i < length; ++i) {
            // Neighbours left of the first pixel or above the first row count as zero, as the PNG
            // format demands. The left neighbour is the same byte of the previous pixel, hence
            // perPixel and not 1.
            const int a = i >= perPixel ? row[i - perPixel] : 0;
            const int b = above != nullptr ? above[i] : 0;
            const int c = above != nullptr && i >= perPixel ? above[i - perPixel] : 0;
            int predicted = 0;
            switch (type) {
                case 1:
                    predicted = a;
                    break;
                case 2:
                    predicted = b;
                    break;
                case 3:
                    predicted = (a + b) / 2;
                    break;
                case 4:
                    predicted = Paeth(a, b, c);
                    break;
                default:
                    break;
            }
            // The difference wraps modulo 256, and a decoder's addition wraps back: 5 - 10 is
            // stored as 251, which the sum below counts as 5.
            f[i] = static_cast<uint8_t>(row[i] - predicted);
            sum += static_cast<uint64_t>(std::abs(static_cast<int8_t>(f[i])));
        }
        // Strictly less, so on a tie the lower filter type stays.
        if (sum < best) {
            best = sum;
            chosen = type;
        }
    }
    out[0] = static_cast<uint8_t>(chosen);
    std::memcpy(out + 1, candidates[chosen].data(), length);
}

// The unit of parallel work. `filtered` must outlive the block's own compression, because the next
// block takes its dictionary from it; `adler` covers the filtered bytes, not the compressed ones.
struct Block {
    int32_t firstRow = 0;
    int32_t rows = 0;
    std::vector<uint8_t> filtered;
    std::vector<uint8_t> compressed;
    uLong adler = 0;
};

void Deflate(Block& block, const uint8_t* dictionary, size_t dictionaryLength, int level, bool filtered, bool last) {
    z_stream stream = {};
    // Negative window bits ask for raw deflate without header or checksum; WritePngImageData adds
    // those once for the whole stream.
    if (deflateInit2(&stream, level, Z_DEFLATED, -15, 9, filtered ? Z_FILTERED : Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::bad_alloc();
    }
    if (dictionaryLength > 0) deflateSetDictionary(&stream, dictionary, static_cast<uInt>(dictionaryLength));
    block.compressed.resize(deflateBound(&stream, block.filtered.size()) + 64);
    stream.next_in = block.filtered.data();
    stream.avail_in = static_cast<uInt>(block.filtered.size());
    stream.next_out = block.compressed.data();
    stream.avail_out = static_cast<uInt>(block.compressed.size());
    // Only the image's last block may set deflate's final-block bit; a decoder would stop at an
    // earlier one.
    const int result = deflate(&stream, last ? Z_FINISH : Z_SYNC_FLUSH);
    const bool complete = last ? result == Z_STREAM_END : result == Z_OK && stream.avail_in == 0;
    // avail_out is what was left unused, so this trims the buffer to the bytes produced.
    block.compressed.resize(block.compressed.size() - stream.avail_out);
    deflateEnd(&stream);
    if (!complete) throw FileError("cannot write PNG (compression failed)");
}

}  // namespace

void WritePngChunk(std::FILE* file, const std::string& type, const uint8_t* data, size_t size) {
    const uint32_t length = static_cast<uint32_t>(size);
    uint8_t head[8] = {static_cast<uint8_t>(length >> 24), static_cast<uint8_t>(length >> 16),
                       static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
    std::memcpy(head + 4, type.data(), 4);
    // The CRC covers the type and the data but not the length field.
    uLong crc = crc32(crc32(0, nullptr, 0), head + 4, 4);
    crc = crc32(crc, data, static_cast<uInt>(size));
    const uint8_t tail[4] = {static_cast<uint8_t>(crc >> 24), static_cast<uint8_t>(crc >> 16),
                             static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc)};
    if (std::fwrite(head, 1, 8, file) != 8 || std::fwrite(data, 1, size, file) != size ||
        std::fwrite(tail, 1, 4, file) != 4) {
        throw FileError("cannot write PNG (write error)");
    }
}

void WritePngImageData(std::FILE* file, Rows& image, int level, int threads) {
    const size_t perPixel =
        static_cast<size_t>(Channels(image.model) + (image.hasAlpha ? 1 : 0)) * BytesPerSample(image.model);
    const size_t rowBytes = perPixel * static_cast<size_t>(image.width);
    // A row of 12000 bytes gives 524288 / 12001 = 43 rows a block; a row longer than kBlockBytes
    // still gets a block to itself.
    const int32_t rowsPerBlock = static_cast<int32_t>(std::max<size_t>(1, kBlockBytes / (rowBytes + 1)));
    const int32_t blockCount = (image.height + rowsPerBlock - 1) / rowsPerBlock;
    const bool filter = level > 0;
    const size_t batch = static_cast<size_t>(std::max(1, threads)) * 2;

    // The zlib header: deflate with a 32 KiB window, the level's class in FLEVEL.
    const int flevel = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
    std::vector<uint8_t> pending = {0x78, static_cast<uint8_t>(flevel << 6)};
    // The two header bytes, read as a big-endian number, must be a multiple of 31. At level 6 the
    // second byte starts as 0x80; 0x7880 % 31 is 3, so 28 is added and it becomes 0x9C. At most 31
    // is added, which leaves the FLEVEL bits alone.
    pending[1] = static_cast<uint8_t>(pending[1] + 31 - (0x78 * 256 + pending[1]) % 31);
    uLong adler = adler32(0, nullptr, 0);
    std::vector<uint8_t> window;  // the last 32 KiB of filtered data before the current batch

    std::vector<Block> blocks;
    for (int32_t first = 0; first < blockCount; first += static_cast<int32_t>(batch)) {
        const int32_t count = std::min<int32_t>(static_cast<int32_t>(batch), blockCount - first);
        blocks.assign(count, Block{});
        ParallelFor(count, threads, [&](size_t b) {
            Block& block = blocks[b];
            block.firstRow = (first + static_cast<int32_t>(b)) * rowsPerBlock;
            block.rows = std::min(rowsPerBlock, image.height - block.firstRow);
            block.filtered.resize(static_cast<size_t>(block.rows) * (rowBytes + 1));
            std::vector<uint8_t> above(rowBytes), row(rowBytes);
            std::vector<uint8_t> candidates[5];
            for (auto& candidate : candidates)
                candidate.resize(rowBytes);
            // The row above belongs to the previous block, perhaps on another thread, so it is
            // converted again here instead of being shared.
            if (block.firstRow > 0) PngRow(image, block.firstRow - 1, above.data());
            for (int32_t r = 0; r < block.rows; ++r) {
                PngRow(image, block.firstRow + r, row.data());
                const bool topRow = block.firstRow + r == 0;
                FilterRow(row.data(), topRow ? nullptr : above.data(), rowBytes, perPixel, filter, candidates,
                          block.filtered.data() + static_cast<size_t>(r) * (rowBytes + 1));
                // The current row becomes the next one's `above`; the old buffer is overwritten by
                // the next PngRow.
                std::swap(row, above);
            }
            block.adler =
                adler32(adler32(0, nullptr, 0), block.filtered.data(), static_cast<uInt>(block.filtered.size()));
        });
        ParallelFor(count, threads, [&](size_t b) {
            // For the very first block the window is still empty, so the length is 0 and no
            // dictionary is set.
            const std::vector<uint8_t>& before = b == 0 ? window : blocks[b - 1].filtered;
            const size_t length = std::min(kWindow, before.size());
            Deflate(blocks[b], before.data() + before.size() - length, length, level, filter,
                    first + static_cast<int32_t>(b) == blockCount - 1);
        });
        for (Block& block : blocks) {
            // Combining depends on order and on the length of the second part, so it runs here in
            // block order and not in the threads.
            adler = adler32_combine(adler, block.adler, static_cast<z_off_t>(block.filtered.size()));
            pending.insert(pending.end(), block.compressed.begin(), block.compressed.end());
            if (&block == &blocks.back() && first + count == blockCount) {
                // The zlib checksum goes big-endian right after the final block's data, within the
                // same chunk.
                for (int shift = 24; shift >= 0; shift -= 8)
                    pending.push_back(static_cast<uint8_t>(adler >> shift));
            }
            WritePngChunk(file, "IDAT", pending.data(), pending.size());
            pending.clear();
        }
        // The next block filters its first row against this batch's last; nothing before it is needed.
        image.Release(blocks.back().firstRow + blocks.back().rows - 1);
        // Every block but the image's last is far longer than the window, so one block gives it whole.
        const std::vector<uint8_t>& last = blocks.back().filtered;
        // Copied out because the next batch's blocks.assign discards these buffers.
        window.assign(last.end() - std::min(kWindow, last.size()), last.end());
    }
}

}  // namespace qvk
