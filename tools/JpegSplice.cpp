#include "JpegSplice.h"

namespace qvk {

namespace {

constexpr uint8_t kMarker = 0xFF;
constexpr uint8_t kStartOfImage = 0xD8, kEndOfImage = 0xD9, kStartOfScan = 0xDA, kBaselineFrame = 0xC0;
constexpr uint8_t kFirstRestart = 0xD0, kLastRestart = 0xD7;

}  // namespace

bool FindJpegParts(const std::vector<uint8_t>& stream, JpegParts& parts) {
    const size_t size = stream.size();
    if (size < 4 || stream[0] != kMarker || stream[1] != kStartOfImage) return false;
    if (stream[size - 2] != kMarker || stream[size - 1] != kEndOfImage) return false;
    parts = JpegParts{};
    // The header's marker segments, each with its two-byte length, up to the start of the scan.
    size_t at = 2;
    while (at + 4 <= size) {
        if (stream[at] != kMarker) return false;
        const uint8_t marker = stream[at + 1];
        const size_t length = static_cast<size_t>(stream[at + 2]) << 8 | stream[at + 3];
        if (length < 2 || at + 2 + length > size) return false;
        if (marker == kBaselineFrame) {
            if (length < 8) return false;
            parts.heightAt = at + 5;  // after the length and the sample precision
        }
        if (marker == kStartOfScan) {
            if (parts.heightAt == 0) return false;
            parts.scanBegin = at + 2 + length;
            parts.scanEnd = size - 2;
            // One scan: the data holds no marker but restarts (and stuffed bytes, a 0 after each 0xFF).
            for (size_t i = parts.scanBegin; i < parts.scanEnd; ++i) {
                if (stream[i] != kMarker) continue;
                const uint8_t next = i + 1 < parts.scanEnd ? stream[i + 1] : kEndOfImage;
                if (next != 0 && (next < kFirstRestart || next > kLastRestart)) return false;
                ++i;
            }
            return true;
        }
        at += 2 + length;
    }
    return false;
}

bool JpegBandJoiner::Append(const std::vector<uint8_t>& band, int64_t firstInterval, std::vector<uint8_t>& out) {
    JpegParts parts;
    if (!FindJpegParts(band, parts)) return false;
    if (first_) {
        const size_t headerAt = out.size();
        out.insert(out.end(), band.begin(), band.begin() + static_cast<std::ptrdiff_t>(parts.scanBegin));
        out[headerAt + parts.heightAt] = static_cast<uint8_t>(height_ >> 8);
        out[headerAt + parts.heightAt + 1] = static_cast<uint8_t>(height_ & 0xFF);
        first_ = false;
    } else {  // the restart that ends the last interval of the band above
        out.push_back(kMarker);
        out.push_back(static_cast<uint8_t>(kFirstRestart + ((firstInterval - 1) & 7)));
    }
    for (size_t i = parts.scanBegin; i < parts.scanEnd; ++i) {
        out.push_back(band[i]);
        if (band[i] != kMarker) continue;
        const uint8_t next = band[++i];
        // The band's n-th restart, numbered n mod 8 in it, is the image's (firstInterval + n)-th.
        out.push_back(next == 0 ? next
                                : static_cast<uint8_t>(kFirstRestart + ((next - kFirstRestart + firstInterval) & 7)));
    }
    return true;
}

void JpegBandJoiner::Finish(std::vector<uint8_t>& out) const {
    out.push_back(kMarker);
    out.push_back(kEndOfImage);
}

}  // namespace qvk
