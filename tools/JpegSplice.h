// Joining JPEG streams of horizontal bands into one image. Every band is encoded on its own, with a restart
// marker after each row of MCUs and the same tables, so the entropy-coded segments of a band are exactly
// those that one encoding of the whole image would write for its rows: the joined file is that encoding,
// byte for byte, and the bands can be encoded on as many threads as there are.
#ifndef QVK_TOOL_JPEG_SPLICE_H
#define QVK_TOOL_JPEG_SPLICE_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qvk {

// Where the parts of a baseline JPEG stream lie: its frame header's height field, the first byte of its
// entropy-coded data (after the start-of-scan header), and its end-of-image marker. False unless the
// stream is one frame with one scan, ended by the marker.
struct JpegParts {
    size_t heightAt = 0;
    size_t scanBegin = 0;
    size_t scanEnd = 0;
};
bool FindJpegParts(const std::vector<uint8_t>& stream, JpegParts& parts);

// Joins bands in order, from the top: the first band's headers with the whole image's height, then every
// band's entropy-coded data, its restart markers numbered on from the rows of MCUs above it, a restart
// marker between bands, and the end of the image.
class JpegBandJoiner {
public:
    explicit JpegBandJoiner(uint16_t height) : height_(height) {}
    // Appends the next band, whose first row of MCUs is the image's `firstInterval`-th, to `out`; false
    // when it is not a stream FindJpegParts takes.
    bool Append(const std::vector<uint8_t>& band, int64_t firstInterval, std::vector<uint8_t>& out);
    // Appends the end of the image.
    void Finish(std::vector<uint8_t>& out) const;

private:
    uint16_t height_;
    bool first_ = true;
};

}  // namespace qvk

#endif
