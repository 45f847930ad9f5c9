/*
 * Moves EXIF data between a TIFF file and the entry lists of ExifDirectories. Reading takes the
 * description tags through libtiff but parses the EXIF sub-directory from the raw file bytes, and
 * BuildExif turns both lists into a block. Writing goes the other way: each entry is converted to
 * the type and argument form libtiff defines for its tag. Entry values stay in the byte order of
 * their source, so the `little` flag has to travel with them.
 */
#include "TiffExif.h"

#include <unistd.h>

#include <cstring>
#include <string>

namespace qvk {
namespace {

// The tags of a page that say who made it and when, kept in the first directory of an EXIF block.
constexpr uint16_t kDescriptionTags[] = {TIFFTAG_IMAGEDESCRIPTION, TIFFTAG_MAKE,     TIFFTAG_MODEL,
                                         TIFFTAG_SOFTWARE,         TIFFTAG_DATETIME, TIFFTAG_ARTIST,
                                         TIFFTAG_HOSTCOMPUTER,     TIFFTAG_COPYRIGHT};

// An EXIF block has to fit a JPEG segment; a sub-directory claiming more is not carried whole.
constexpr uint64_t kMaxExifBytes = 65000;

// Assembles an unsigned number of up to 8 bytes, least significant first: the bytes 01 02 give 513
// when `little` is set and 258 when it is not.
uint64_t Read(const uint8_t* at, int size, bool little) {
    uint64_t value = 0;
    for (int i = 0; i < size; ++i)
        value |= uint64_t{at[little ? i : size - 1 - i]} << (8 * i);
    return value;
}

// pread leaves the descriptor's file position alone, so libtiff's own reads are not disturbed. A
// short read, as at the end of a cut file, counts as failure.
bool ReadAt(int descriptor, uint64_t offset, void* data, size_t size) {
    return pread(descriptor, data, size, static_cast<off_t>(offset)) == static_cast<ssize_t>(size);
}

// The entries of the sub-directory at `offset` as the file stores them (classic or BigTIFF).
std::vector<ExifEntry> ReadSubDirectory(TIFF* tiff, uint64_t offset, int& tooLarge) {
    std::vector<ExifEntry> entries;
    const int descriptor = TIFFFileno(tiff);
    const bool little = !TIFFIsBigEndian(tiff);
    const bool big = TIFFIsBigTIFF(tiff) != 0;
    // A classic entry is tag 2, type 2, count 4 and value 4 bytes, 12 in all; in BigTIFF the count
    // and value take 8 each, which makes 20.
    const int countSize = big ? 8 : 2, entrySize = big ? 20 : 12, wordSize = big ? 8 : 4;
    uint8_t word[8];
    if (!ReadAt(descriptor, offset, word, static_cast<size_t>(countSize))) return entries;
    const uint64_t count = Read(word, countSize, little);
    // Bounds the table to 4096 * 20 = 81920 bytes before it is allocated. A larger count gives an
    // empty list and does not add to `tooLarge`.
    if (count > 4096) return entries;
    std::vector<uint8_t> table(static_cast<size_t>(count) * static_cast<size_t>(entrySize));
    if (!ReadAt(descriptor, offset + static_cast<uint64_t>(countSize), table.data(), table.size())) return entries;
    uint64_t total = 0;
    for (uint64_t i = 0; i < count; ++i) {
        const uint8_t* at = table.data() + i * static_cast<uint64_t>(entrySize);
        ExifEntry entry;
        entry.tag = static_cast<uint16_t>(Read(at, 2, little));
        entry.type = static_cast<uint16_t>(Read(at + 2, 2, little));
        if (IsDirectoryPointer(entry.tag)) continue;  // an offset into this file, not into the block
        const uint64_t elements = Read(at + 4, wordSize, little);
        const uint64_t bytes = uint64_t{ExifTypeSize(entry.type)} * elements;
        if (bytes == 0) continue;
        // `elements` is tested by itself because the product above can wrap: 2^61 + 1 elements of
        // 8 bytes would come out as 8 bytes. It also ensures that the count fits 32 bits below.
        if (elements > kMaxExifBytes || total + bytes > kMaxExifBytes) {
            ++tooLarge;
            continue;
        }
        entry.count = static_cast<uint32_t>(elements);
        entry.value.resize(static_cast<size_t>(bytes));
        const uint8_t* inline_value = at + 4 + wordSize;
        // A value that fits the entry's last word is stored there; otherwise that word is its file
        // offset. Three 2-byte numbers are therefore inline in BigTIFF but behind an offset in a
        // classic file.
        if (bytes <= static_cast<uint64_t>(wordSize)) {
            std::memcpy(entry.value.data(), inline_value, static_cast<size_t>(bytes));
        } else if (!ReadAt(descriptor, Read(inline_value, wordSize, little), entry.value.data(), entry.value.size())) {
            continue;
        }
        // Only entries that are kept use up the budget, so a smaller entry after an oversized or
        // unreadable one can still be taken.
        total += bytes;
        entries.push_back(std::move(entry));
    }
    return entries;
}

// An element of an entry as a number: integers as they are, rationals divided out.
double ElementValue(const ExifEntry& entry, bool little, uint32_t index) {
    const bool rational = entry.type == 5 || entry.type == 10;
    if (!rational) {
        const uint32_t value = ExifUnsigned(entry, little, index);
        // The casts bring back the sign of the signed types 6, 8 and 9: the 16 bits FFFF of type 8
        // become -1, not 65535.
        switch (entry.type) {
            case 6:
                return static_cast<int8_t>(value);
            case 8:
                return static_cast<int16_t>(value);
            case 9:
                return static_cast<int32_t>(value);
            default:
                return value;
        }
    }
    // A rational is two 32-bit numbers, so element 1 is made of numbers 2 and 3. A zero
    // denominator gives 0 instead of a division by zero.
    const uint32_t numerator = ExifUnsigned(entry, little, 2 * index);
    const uint32_t denominator = ExifUnsigned(entry, little, 2 * index + 1);
    if (denominator == 0) return 0;
    if (entry.type == 10) return double(static_cast<int32_t>(numerator)) / double(static_cast<int32_t>(denominator));
    return double(numerator) / double(denominator);
}

// Element values in the layout libtiff keeps for the field: integers or floats of `size` bytes each.
std::vector<uint8_t> StoredValues(const ExifEntry& entry, bool little, TIFFDataType type, int size) {
    std::vector<uint8_t> stored(static_cast<size_t>(size) * entry.count);
    const bool real = type == TIFF_RATIONAL || type == TIFF_SRATIONAL || type == TIFF_FLOAT || type == TIFF_DOUBLE;
    for (uint32_t i = 0; i < entry.count; ++i) {
        uint8_t* to = stored.data() + static_cast<size_t>(size) * i;
        const double value = ElementValue(entry, little, i);
        if (real && size == 4) {
            const float narrow = static_cast<float>(value);
            std::memcpy(to, &narrow, 4);
        } else if (real && size == 8) {
            std::memcpy(to, &value, 8);
        } else {
            // Goes through a signed integer because converting a negative double straight to an
            // unsigned type is undefined; -1 ends up as FFFF in two bytes.
            const int64_t integer = static_cast<int64_t>(value);
            if (size == 1) *to = static_cast<uint8_t>(integer);
            if (size == 2) {
                const uint16_t narrow = static_cast<uint16_t>(integer);
                std::memcpy(to, &narrow, 2);
            }
            if (size == 4) {
                const uint32_t narrow = static_cast<uint32_t>(integer);
                std::memcpy(to, &narrow, 4);
            }
            if (size == 8) std::memcpy(to, &integer, 8);
        }
    }
    return stored;
}

// One entry set as a field of the current directory through libtiff's definition of its tag.
void SetFromEntry(TIFF* tiff, const ExifEntry& entry, bool little) {
    // The lookup uses the fields known to the current directory, so the caller must have made the
    // right directory current. Anonymous fields are ones libtiff made up for unknown tags, without
    // a real definition to convert to.
    const TIFFField* field = TIFFFindField(tiff, entry.tag, TIFF_ANY);
    if (field == nullptr || TIFFFieldIsAnonymous(field)) return;
    const TIFFDataType type = TIFFFieldDataType(field);
    if (type == TIFF_ASCII) {
        if (entry.type != 2) return;
        const std::string text(entry.value.begin(), entry.value.end());
        TIFFSetField(tiff, entry.tag, text.c_str());  // up to its first NUL
        return;
    }
    const bool real = type == TIFF_RATIONAL || type == TIFF_SRATIONAL || type == TIFF_FLOAT || type == TIFF_DOUBLE;
    const bool realEntry = entry.type == 5 || entry.type == 10;
    // Rationals go only into real fields and integers only into integer fields. Text and the
    // floating-point types 11 and 12 are refused, since ElementValue handles only integers and
    // rationals.
    if (real != realEntry || entry.type == 2 || entry.type == 11 || entry.type == 12) return;
    // The size of one element as libtiff holds it in memory, not in the file. TIFFSetField reads
    // arrays through an untyped pointer, so StoredValues must use exactly this width.
    const int size = TIFFFieldSetGetSize(field);
    if (size != 1 && size != 2 && size != 4 && size != 8) return;
    std::vector<uint8_t> stored = StoredValues(entry, little, type, size);
    // The arguments TIFFSetField takes for the field: a count and an array, a fixed-size array, or one value.
    const int expected = TIFFFieldWriteCount(field);
    if (TIFFFieldPassCount(field)) {
        // TIFF_VARIABLE2 fields take a 32-bit count. The others take a 16-bit one, passed as int,
        // so longer arrays are left out rather than cut.
        if (expected == TIFF_VARIABLE2) {
            TIFFSetField(tiff, entry.tag, entry.count, stored.data());
        } else if (entry.count <= 65535) {
            TIFFSetField(tiff, entry.tag, static_cast<int>(entry.count), stored.data());
        }
        return;
    }
    if (expected > 1 && entry.count == static_cast<uint32_t>(expected)) {
        TIFFSetField(tiff, entry.tag, stored.data());
        return;
    }
    if (expected != 1 || entry.count != 1) return;
    const double value = ElementValue(entry, little, 0);
    // TIFFSetField is variadic and cannot convert its arguments: the type passed must be the one
    // it fetches. Floats travel as double and integers below 32 bits as int.
    if (real) {
        TIFFSetField(tiff, entry.tag, value);
    } else if (size == 8) {
        TIFFSetField(tiff, entry.tag, static_cast<uint64_t>(value));
    } else if (size == 4) {
        TIFFSetField(tiff, entry.tag, static_cast<uint32_t>(static_cast<int64_t>(value)));
    } else {
        TIFFSetField(tiff, entry.tag, static_cast<int>(value));
    }
}

}  // namespace

std::vector<uint8_t> ReadTiffExif(TIFF* tiff, int& tooLarge) {
    tooLarge = 0;
    ExifDirectories exif;
    exif.little = !TIFFIsBigEndian(tiff);
    for (const uint16_t tag : kDescriptionTags) {
        const char* text = nullptr;
        if (!TIFFGetField(tiff, tag, &text) || text == nullptr) continue;
        ExifEntry entry;
        entry.tag = tag;
        entry.type = 2;
        // The terminating NUL belongs to an ASCII value and is counted: "abc" gives 4 bytes.
        entry.value.assign(text, text + std::strlen(text) + 1);
        entry.count = static_cast<uint32_t>(entry.value.size());
        exif.main.push_back(std::move(entry));
    }
    uint64_t offset = 0;
    if (TIFFGetField(tiff, TIFFTAG_EXIFIFD, &offset) && offset != 0)
        exif.exif = ReadSubDirectory(tiff, offset, tooLarge);
    if (exif.main.empty() && exif.exif.empty()) return {};
    return BuildExif(exif);
}

uint64_t WriteTiffExifDirectory(TIFF* tiff, const ExifDirectories& exif) {
    if (exif.exif.empty()) return 0;
    // This call returns 0 on success, unlike TIFFWriteCustomDirectory below, which returns 0 on
    // failure. It makes an EXIF directory current, which SetFromEntry needs to find the EXIF
    // definitions.
    if (TIFFCreateEXIFDirectory(tiff) != 0) return 0;
    for (const ExifEntry& entry : exif.exif)
        SetFromEntry(tiff, entry, exif.little);
    uint64_t offset = 0;
    if (!TIFFWriteCustomDirectory(tiff, &offset)) offset = 0;
    TIFFFreeDirectory(tiff);  // the EXIF fields' values: TIFFCreateDirectory only resets, it frees nothing
    TIFFCreateDirectory(tiff);
    return offset;
}

// Call after WriteTiffExifDirectory, which replaces the current directory and would lose these
// tags. Entries of the first directory that are not in kDescriptionTags are passed over, so they
// cannot overwrite other tags of the page.
void SetTiffDescriptionTags(TIFF* tiff, const ExifDirectories& exif) {
    for (const ExifEntry& entry : exif.main) {
        for (const uint16_t tag : kDescriptionTags) {
            if (entry.tag == tag) SetFromEntry(tiff, entry, exif.little);
        }
    }
}

}  // namespace qvk
