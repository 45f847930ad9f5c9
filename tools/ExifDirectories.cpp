/*
 * Parses an EXIF block into owned entries and lays such entries out as a new block. ParseExif
 * takes the byte order from the first two bytes, then ReadDirectory copies each entry's value out,
 * so the result no longer depends on the input block. BuildExif goes the other way through
 * WriteDirectory, computing all offsets afresh. Value bytes are never swapped on either path, so
 * entries must be written and read with the byte order they came with.
 */
#include "ExifDirectories.h"

#include <algorithm>

namespace qvk {
namespace {

// Byte i counts from the least significant end: the bytes 01 02 give 0x0201 when little, 0x0102
// otherwise.
uint32_t Read(const uint8_t* at, int size, bool little) {
    uint32_t value = 0;
    for (int i = 0; i < size; ++i)
        value |= uint32_t{at[little ? i : size - 1 - i]} << (8 * i);
    return value;
}

void Append(std::vector<uint8_t>& out, uint32_t value, int size, bool little) {
    for (int i = 0; i < size; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * (little ? i : size - 1 - i))));
}

// The entries of the directory at `offset`; at most a few thousand, each inside the block.
std::vector<ExifEntry> ReadDirectory(const std::vector<uint8_t>& block, uint32_t offset, bool little) {
    std::vector<ExifEntry> entries;
    // An offset below 8 would point into the header. The subtraction relies on ParseExif having
    // turned away blocks shorter than 8 bytes.
    if (offset < 8 || offset > block.size() - 2) return entries;
    const uint32_t count = std::min<uint32_t>(Read(&block[offset], 2, little), 4096);
    for (uint32_t i = 0; i < count; ++i) {
        const size_t at = offset + 2 + size_t{12} * i;
        if (at + 12 > block.size()) break;
        ExifEntry entry;
        entry.tag = static_cast<uint16_t>(Read(&block[at], 2, little));
        entry.type = static_cast<uint16_t>(Read(&block[at + 2], 2, little));
        entry.count = Read(&block[at + 4], 4, little);
        // Multiplied in 64 bits, since a damaged count could wrap a 32-bit product round to a
        // small size that passes the checks below.
        const uint64_t bytes = uint64_t{ExifTypeSize(entry.type)} * entry.count;
        // Zero bytes means an unknown type or a count of 0. Such an entry is skipped alone; the
        // ones after it are still read.
        if (bytes == 0 || bytes > block.size()) continue;
        // Values of up to 4 bytes sit in the entry itself, larger ones at the offset stored there:
        // two SHORTs (4 bytes) are inline, one RATIONAL (8 bytes) is not.
        const uint64_t start = bytes <= 4 ? at + 8 : Read(&block[at + 8], 4, little);
        if (start + bytes > block.size()) continue;
        entry.value.assign(block.begin() + static_cast<std::ptrdiff_t>(start),
                           block.begin() + static_cast<std::ptrdiff_t>(start + bytes));
        entries.push_back(std::move(entry));
    }
    return entries;
}

// Writes a directory at the end of `out` with its values after it; the offset of the entry whose tag is
// `pointerTag` is returned, to be filled in once its target is placed (0 when there is none).
size_t WriteDirectory(std::vector<uint8_t>& out, const std::vector<ExifEntry>& entries, bool little,
                      uint16_t pointerTag) {
    const size_t start = out.size();
    // Where the values begin: after the 2-byte count, 12 bytes per entry and the 4-byte next
    // offset. Two entries at start 8 put them at 8 + 2 + 24 + 4 = 38.
    size_t values = start + 2 + 12 * entries.size() + 4;
    Append(out, static_cast<uint32_t>(entries.size()), 2, little);
    size_t pointer = 0;
    std::vector<uint8_t> data;
    for (const ExifEntry& entry : entries) {
        Append(out, entry.tag, 2, little);
        Append(out, entry.type, 2, little);
        Append(out, entry.count, 4, little);
        // Tag, type and count are already written, so this is the position of the entry's value
        // field.
        if (entry.tag == pointerTag) pointer = out.size();
        if (entry.value.size() <= 4) {
            out.insert(out.end(), entry.value.begin(), entry.value.end());
            // Short values are padded at the end in both byte orders, as ReadDirectory takes them
            // from the front of the field.
            out.insert(out.end(), 4 - entry.value.size(), 0);
        } else {
            Append(out, static_cast<uint32_t>(values + data.size()), 4, little);
            data.insert(data.end(), entry.value.begin(), entry.value.end());
            if (data.size() % 2 != 0) data.push_back(0);  // values start on a word boundary
        }
    }
    Append(out, 0, 4, little);  // no next directory
    out.insert(out.end(), data.begin(), data.end());
    return pointer;
}

}  // namespace

uint32_t ExifTypeSize(uint16_t type) {
    switch (type) {
        case 1:  // BYTE
        case 2:  // ASCII
        case 6:  // SBYTE
        case 7:  // UNDEFINED
            return 1;
        case 3:  // SHORT
        case 8:  // SSHORT
            return 2;
        case 4:   // LONG
        case 9:   // SLONG
        case 11:  // FLOAT
        case 13:  // IFD
            return 4;
        case 5:   // RATIONAL
        case 10:  // SRATIONAL
        case 12:  // DOUBLE
            return 8;
        default:
            return 0;
    }
}

bool IsDirectoryPointer(uint16_t tag) {
    return tag == kExifDirectoryTag || tag == 0x8825 || tag == 0xA005 || tag == 0x014A;  // EXIF, GPS, interop, sub-IFDs
}

ExifDirectories ParseExif(const std::vector<uint8_t>& block) {
    ExifDirectories directories;
    if (block.size() < 8) return directories;
    directories.little = block[0] == 'I' && block[1] == 'I';
    if (!directories.little && !(block[0] == 'M' && block[1] == 'M')) return directories;
    const bool little = directories.little;
    for (ExifEntry& entry : ReadDirectory(block, Read(&block[4], 4, little), little)) {
        // Type and count together guarantee a 4-byte value, which the read below needs. A pointer
        // of another form falls through to the next branch and is dropped there.
        if (entry.tag == kExifDirectoryTag && (entry.type == 4 || entry.type == 13) && entry.count == 1) {
            for (ExifEntry& field : ReadDirectory(block, Read(entry.value.data(), 4, little), little)) {
                if (!IsDirectoryPointer(field.tag)) directories.exif.push_back(std::move(field));
            }
        } else if (!IsDirectoryPointer(entry.tag)) {
            directories.main.push_back(std::move(entry));
        }
    }
    return directories;
}

std::vector<uint8_t> BuildExif(const ExifDirectories& directories) {
    const bool little = directories.little;
    std::vector<uint8_t> out(2, little ? 'I' : 'M');
    Append(out, 42, 2, little);
    Append(out, 8, 4, little);
    std::vector<ExifEntry> main = directories.main;
    if (!directories.exif.empty()) {
        ExifEntry pointer;
        pointer.tag = kExifDirectoryTag;
        pointer.type = 4;
        pointer.count = 1;
        // Four bytes are stored inline, so the real offset can later overwrite them without moving
        // anything.
        pointer.value.assign(4, 0);
        main.push_back(pointer);
    }
    // A directory's entries are in ascending tag order.
    const auto byTag = [](const ExifEntry& a, const ExifEntry& b) { return a.tag < b.tag; };
    // Sorts copies, leaving the caller's entries alone; entries with the same tag keep their
    // order.
    std::stable_sort(main.begin(), main.end(), byTag);
    std::vector<ExifEntry> exif = directories.exif;
    std::stable_sort(exif.begin(), exif.end(), byTag);
    const size_t pointer = WriteDirectory(out, main, little, kExifDirectoryTag);
    // A real position is at least 18 (8 header, 2 count, 8 into the entry), so 0 can only mean
    // that no pointer was written.
    if (pointer != 0) {
        std::vector<uint8_t> offset;
        // The sub-directory goes at the current end of the block, so its offset is taken before it
        // is written.
        Append(offset, static_cast<uint32_t>(out.size()), 4, little);
        std::copy(offset.begin(), offset.end(), out.begin() + static_cast<std::ptrdiff_t>(pointer));
        WriteDirectory(out, exif, little, 0);
    }
    return out;
}

uint32_t ExifUnsigned(const ExifEntry& entry, bool little, uint32_t index) {
    const uint32_t size = ExifTypeSize(entry.type);
    // A rational is read as two 4-byte halves: index 0 is the first numerator, 1 its denominator,
    // 2 the next numerator.
    const uint32_t element = entry.type == 5 || entry.type == 10 ? 4 : size;
    if (element == 0 || size_t{element} * (index + 1) > entry.value.size()) return 0;
    return Read(&entry.value[size_t{element} * index], static_cast<int>(element), little);
}

}  // namespace qvk
