/*
 * Pulls a readable description out of an ICC profile, and reads or patches a few fields of an EXIF
 * block. The EXIF functions work on byte offsets: FirstDirectory finds where the tags start,
 * EntryAt searches a directory for one tag, ValueAt goes on to the tag's value, and TiffBytes
 * moves integers in the block's own byte order. An offset of 0 means "not found" throughout, which
 * is unambiguous because the block's header occupies the first 8 bytes. The setters overwrite
 * bytes in place and never grow, shrink or add anything, so the offsets stored elsewhere in the
 * block stay valid.
 */
#include "Metadata.h"

#include <cstdio>

namespace qvk {
namespace {

// ICC integers are big-endian whatever the machine. The caller must have checked that four bytes
// exist at `at`.
uint32_t BigEndian32(const std::vector<uint8_t>& bytes, size_t at) {
    return uint32_t{bytes[at]} << 24 | uint32_t{bytes[at + 1]} << 16 | uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
}

// Reads and writes the integers of a TIFF-structured block in the block's own byte order.
struct TiffBytes {
    // A reference, not a copy: Put writes straight into the caller's block. It is also why the
    // functions that take a const block work on a copy.
    std::vector<uint8_t>& bytes;
    bool little;
    uint32_t Get(size_t at, int size) const {
        uint32_t value = 0;
        for (int i = 0; i < size; ++i) {
            // Byte i counts from the least significant. The tag 0x0112 is stored 12 01 in a
            // little-endian block and 01 12 in a big-endian one; i = 0 picks 0x12 in both.
            const uint32_t byte = bytes[at + (little ? i : size - 1 - i)];
            value |= byte << (8 * i);
        }
        return value;
    }
    void Put(size_t at, int size, uint32_t value) {
        for (int i = 0; i < size; ++i)
            bytes[at + (little ? i : size - 1 - i)] = static_cast<uint8_t>(value >> (8 * i));
    }
};

constexpr uint16_t kOrientationTag = 0x0112;
constexpr uint16_t kXResolutionTag = 0x011A;
constexpr uint16_t kYResolutionTag = 0x011B;
constexpr uint16_t kResolutionUnitTag = 0x0128;
constexpr uint16_t kExifDirectoryTag = 0x8769;
constexpr uint16_t kPixelXDimensionTag = 0xA002;
constexpr uint16_t kPixelYDimensionTag = 0xA003;
// A SHORT takes 2 bytes, a LONG 4, and a RATIONAL 8: two LONGs, numerator then denominator.
constexpr uint16_t kShortType = 3;
constexpr uint16_t kLongType = 4;
constexpr uint16_t kRationalType = 5;

// The byte offset of entry `tag` in the directory at `directory`; 0 when there is none or it lies outside
// the block.
size_t EntryAt(std::vector<uint8_t>& exif, uint32_t directory, uint16_t tag) {
    if (exif.size() < 8) return 0;
    const bool little = exif[0] == 'I' && exif[1] == 'I';
    TiffBytes tiff{exif, little};
    // The size is at least 8 here, so the subtraction cannot wrap; the two bytes kept free hold
    // the entry count.
    if (directory < 8 || directory > exif.size() - 2) return 0;
    const uint32_t count = tiff.Get(directory, 2);
    for (uint32_t i = 0; i < count; ++i) {
        const size_t entry = directory + 2 + size_t{12} * i;
        // The count comes from the file and may promise more entries than the block holds, so each
        // one is checked before it is read. If a tag occurs twice, the first entry wins.
        if (entry + 12 > exif.size()) return 0;
        if (tiff.Get(entry, 2) == tag) return entry;
    }
    return 0;
}

// The offset of the first directory; 0 when the block is not TIFF-structured.
uint32_t FirstDirectory(std::vector<uint8_t>& exif) {
    if (exif.size() < 8) return 0;
    const bool little = exif[0] == 'I' && exif[1] == 'I';
    if (!little && !(exif[0] == 'M' && exif[1] == 'M')) return 0;
    return TiffBytes{exif, little}.Get(4, 4);
}

// The byte offset of the value (or, for a rational, of the value itself through its offset) of tag `tag`
// of type `type` in the first directory; 0 when there is none or it lies outside the block.
size_t ValueAt(std::vector<uint8_t>& exif, uint16_t tag, uint16_t type) {
    const size_t entry = EntryAt(exif, FirstDirectory(exif), tag);
    if (entry == 0) return 0;
    TiffBytes tiff{exif, exif[0] == 'I'};
    if (tiff.Get(entry + 2, 2) != type) return 0;
    // An entry is tag (2 bytes), type (2), count (4) and a value field (4). A single SHORT sits in
    // the first bytes of that field in either byte order, while a RATIONAL is too big for it, so
    // the field holds an offset instead.
    if (type != kRationalType) return entry + 8;
    const uint32_t at = tiff.Get(entry + 8, 4);
    return at >= 8 && at <= exif.size() - 8 ? at : 0;
}

// Reads the first byte unchecked, so call it only once the block is known not to be empty, as
// after a nonzero offset from ValueAt.
bool LittleEndianBlock(const std::vector<uint8_t>& exif) {
    return exif[0] == 'I';
}
}  // namespace

std::string IccDescription(const std::vector<uint8_t>& profile) {
    // A 128-byte header and the 4-byte tag count; the tag table's 12-byte entries (signature,
    // offset, size) follow at 132.
    if (profile.size() < 132) return "";
    const uint32_t count = BigEndian32(profile, 128);
    for (uint32_t i = 0; i < count && 132 + size_t{12} * (i + 1) <= profile.size(); ++i) {
        const size_t entry = 132 + size_t{12} * i;
        if (BigEndian32(profile, entry) != 0x64657363) continue;  // 'desc'
        const size_t at = BigEndian32(profile, entry + 4);
        const size_t size = BigEndian32(profile, entry + 8);
        // Comparing the size with what remains after `at`, rather than adding the two, avoids
        // overflow. The 12 bytes are the type, a reserved word and the string's count.
        if (at > profile.size() || size > profile.size() - at || size < 12) return "";
        const uint32_t type = BigEndian32(profile, at);
        std::string text;
        if (type == 0x64657363) {  // 'desc': a counted ASCII string
            // The stated length is capped to the tag's own bytes, and a terminating zero ends the
            // text earlier.
            const size_t length = std::min<size_t>(BigEndian32(profile, at + 8), size - 12);
            for (size_t k = 0; k < length && profile[at + 12 + k] != 0; ++k)
                text += static_cast<char>(profile[at + 12 + k]);
        } else if (type == 0x6D6C7563 && size >= 28) {  // 'mluc': the first record, UTF-16 (ASCII kept)
            // The 28 bytes are a 16-byte head and one 12-byte record, whose length and offset are
            // at 20 and 24. The offset counts from the start of the tag, not of the profile.
            const size_t length = BigEndian32(profile, at + 20);
            const size_t start = BigEndian32(profile, at + 24);
            if (start > size || length > size - start) return "";
            for (size_t k = 0; k + 1 < length; k += 2) {
                const unsigned unit = unsigned{profile[at + start + k]} << 8 | profile[at + start + k + 1];
                if (unit == 0) break;
                text += unit < 128 ? static_cast<char>(unit) : '?';
            }
        }
        return text;
    }
    return "";
}

int ExifOrientation(const std::vector<uint8_t>& exif) {
    std::vector<uint8_t> copy = exif;
    const size_t at = ValueAt(copy, kOrientationTag, kShortType);
    if (at == 0) return 1;
    const uint32_t value = TiffBytes{copy, LittleEndianBlock(copy)}.Get(at, 2);
    return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
}

std::optional<Resolution> ExifResolution(const std::vector<uint8_t>& exif) {
    std::vector<uint8_t> copy = exif;
    const size_t x = ValueAt(copy, kXResolutionTag, kRationalType);
    const size_t y = ValueAt(copy, kYResolutionTag, kRationalType);
    if (x == 0 || y == 0) return std::nullopt;
    const TiffBytes tiff{copy, LittleEndianBlock(copy)};
    const auto value = [&](size_t at) {
        const uint32_t denominator = tiff.Get(at + 4, 4);
        // A zero denominator gives 0, which the check below turns into "no resolution".
        return denominator == 0 ? 0.0 : static_cast<double>(tiff.Get(at, 4)) / denominator;
    };
    const double xValue = value(x), yValue = value(y);
    if (!(xValue > 0) || !(yValue > 0)) return std::nullopt;
    const size_t unitAt = ValueAt(copy, kResolutionUnitTag, kShortType);
    const uint32_t unit = unitAt == 0 ? 2 : tiff.Get(unitAt, 2);  // inches unless it says otherwise
    return Resolution{xValue, yValue,
                      unit == 3   ? ResolutionUnit::Centimetre
                      : unit == 1 ? ResolutionUnit::None
                                  : ResolutionUnit::Inch};
}

void SetExifOrientation(std::vector<uint8_t>& exif, int orientation) {
    const size_t at = ValueAt(exif, kOrientationTag, kShortType);
    if (at != 0) TiffBytes{exif, LittleEndianBlock(exif)}.Put(at, 2, static_cast<uint32_t>(orientation));
}

void SetExifResolution(std::vector<uint8_t>& exif, const Resolution& resolution) {
    TiffBytes tiff{exif, !exif.empty() && LittleEndianBlock(exif)};
    const auto rational = [&](uint16_t tag, double value) {
        const size_t at = ValueAt(exif, tag, kRationalType);
        if (at == 0) return;
        // A whole number is stored over 1, so 300 becomes 300/1; others keep three decimals, so
        // 118.11 becomes 118110/1000. Adding 0.5 rounds instead of cutting off.
        const uint32_t denominator = value == static_cast<double>(static_cast<uint32_t>(value)) ? 1 : 1000;
        tiff.Put(at, 4, static_cast<uint32_t>(value * denominator + 0.5));
        tiff.Put(at + 4, 4, denominator);
    };
    rational(kXResolutionTag, resolution.x);
    rational(kYResolutionTag, resolution.y);
    const size_t unit = ValueAt(exif, kResolutionUnitTag, kShortType);
    if (unit != 0) {
        tiff.Put(unit, 2,
                 resolution.unit == ResolutionUnit::Inch         ? 2
                 : resolution.unit == ResolutionUnit::Centimetre ? 3
                                                                 : 1);
    }
}

void DropExifThumbnail(std::vector<uint8_t>& exif) {
    const uint32_t directory = FirstDirectory(exif);
    // FirstDirectory gives 0 for a block shorter than 8 bytes, so the first test also keeps the
    // subtraction from wrapping.
    if (directory < 8 || directory > exif.size() - 2) return;
    TiffBytes tiff{exif, LittleEndianBlock(exif)};
    // The link to the next directory follows the last entry: with 10 entries at offset 8 it lies
    // at 8 + 2 + 120 = 130. A link of 0 ends the chain.
    const size_t next = directory + 2 + size_t{12} * tiff.Get(directory, 2);
    // The thumbnail's bytes stay in the block, pointed to by nothing.
    if (next + 4 <= exif.size()) tiff.Put(next, 4, 0);
}

void SetExifPixelSize(std::vector<uint8_t>& exif, uint32_t width, uint32_t height) {
    const size_t pointer = EntryAt(exif, FirstDirectory(exif), kExifDirectoryTag);
    if (pointer == 0) return;
    TiffBytes tiff{exif, LittleEndianBlock(exif)};
    // This entry's value is the sub-directory's offset; EntryAt checks its range before using it.
    const uint32_t directory = tiff.Get(pointer + 8, 4);
    const auto set = [&](uint16_t tag, uint32_t value) {
        const size_t entry = EntryAt(exif, directory, tag);
        // Only a single value is stored in the entry itself; with another count the field could be
        // an offset.
        if (entry == 0 || tiff.Get(entry + 4, 4) != 1) return;
        const uint32_t type = tiff.Get(entry + 2, 2);
        if (type != kShortType && type != kLongType) return;
        // Stored as a LONG, which the field allows: a side past 65535 would not fit a SHORT.
        tiff.Put(entry + 2, 2, kLongType);
        tiff.Put(entry + 8, 4, value);
    };
    set(kPixelXDimensionTag, width);
    set(kPixelYDimensionTag, height);
}

std::string OrientationName(int orientation) {
    switch (orientation) {
        case 1:
            return "as stored";
        case 2:
            return "mirrored left to right";
        case 3:
            return "turned 180 degrees";
        case 4:
            return "mirrored top to bottom";
        case 5:
            return "mirrored along the main diagonal";
        case 6:
            return "turned 90 degrees clockwise";
        case 7:
            return "mirrored along the other diagonal";
        case 8:
            return "turned 90 degrees anticlockwise";
        default:
            return "unknown";
    }
}

std::string ResolutionText(const Resolution& resolution) {
    char text[120];
    const char* unit = resolution.unit == ResolutionUnit::Inch         ? " pixels per inch"
                       : resolution.unit == ResolutionUnit::Centimetre ? " pixels per centimetre"
                                                                       : " (no unit: aspect ratio only)";
    // %g drops trailing zeros and keeps six significant digits: "300 x 300 pixels per inch".
    std::snprintf(text, sizeof text, "%g x %g%s", resolution.x, resolution.y, unit);
    return text;
}

}  // namespace qvk
